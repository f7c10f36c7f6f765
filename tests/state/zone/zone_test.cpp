// The local time zone: POSIX rule texts, TZif files checked against Python's zoneinfo over the
// system's zone database, local-to-UTC conversion around changes, the resolution order of TZ,
// TZDIR and the zone files, and the short dates shown to the person.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ai/amounts.h"
#include "state/zone/local_date.h"
#include "state/zone/zone.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

namespace quarnel::state {
namespace {

const std::string ZONEINFO = "/usr/share/zoneinfo";

using quarnel::test::read_file;

// Hours and minutes are simply added to the day's start: utc(1970, 1, 2, 1, 30) is 86400 + 3600 +
// 1800 = 91800. The local-to-UTC test also uses it to write a local clock reading as if it were
// UTC.
int64_t utc(int64_t year, uint32_t month, uint32_t day, int64_t hour = 0, int64_t minute = 0)
{
    return ai::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

TEST(TzRuleParse, RuleTexts)
{
    struct Case {
        const char* text;
        TzRuleKind kind;
        int64_t std_offset;
        int64_t dst_offset;
        TzTransitionRule start;
        TzTransitionRule end;
    };
    // Month, week, weekday (0 is Sunday) and seconds after local midnight: the second Sunday of
    // March and the first of November, both at 02:00. These are the changes expected when a text
    // names daylight time but gives no dates, as "EST5EDT" does.
    const TzTransitionRule us_start{3, 2, 0, 7200}, us_end{11, 1, 0, 7200};
    // POSIX counts hours west of Greenwich, so the sign flips: "JST-9" is +32400. Week 5 means the
    // last one in the month, and a change without a time happens at 02:00. Daylight time without
    // its own offset is one hour ahead of standard, so XXX3YYY gives -10800 + 3600 = -7200. Change
    // times may be negative or exceed a day: "/-1:30:15" is -(3600 + 1800 + 15) = -5415 and "/26"
    // is 93600. Dates given as day numbers, out-of-range months or weeks, names under three
    // letters and a missing offset all give None.
    const Case cases[] = {
        {"JST-9", TzRuleKind::Fixed, 32400, 0, {}, {}},
        {"<+0330>-3:30", TzRuleKind::Fixed, 12600, 0, {}, {}},
        {"<-03>3", TzRuleKind::Fixed, -10800, 0, {}, {}},
        {"EST5EDT", TzRuleKind::Dst, -18000, -14400, us_start, us_end},
        {"CET-1CEST,M3.5.0,M10.5.0/3", TzRuleKind::Dst, 3600, 7200, {3, 5, 0, 7200}, {10, 5, 0, 10800}},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", TzRuleKind::Dst, 36000, 39600, {10, 1, 0, 7200}, {4, 1, 0, 10800}},
        {"<+00>0<+01>,0/0,J365/25", TzRuleKind::None, 0, 0, {}, {}},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", TzRuleKind::Dst, 3600, 0, {10, 5, 0, 7200}, {3, 5, 0, 3600}},
        {"XXX3YYY,M3.2.0/-1:30:15,M11.1.0/26", TzRuleKind::Dst, -10800, -7200, {3, 2, 0, -5415}, {11, 1, 0, 93600}},
        {"EST5EDT4 trailing words", TzRuleKind::Dst, -18000, -14400, us_start, us_end},
        {"EST5EDT,J60,J300", TzRuleKind::None, 0, 0, {}, {}},
        {"EST5EDT,M3.2.0", TzRuleKind::None, 0, 0, {}, {}},
        {"EST5EDT,M13.2.0,M11.1.0", TzRuleKind::None, 0, 0, {}, {}},
        {"EST5EDT,M3.6.0,M11.1.0", TzRuleKind::None, 0, 0, {}, {}},
        {"EST5ED", TzRuleKind::None, 0, 0, {}, {}},
        {"EST5EDT words", TzRuleKind::None, 0, 0, {}, {}},
        {"Europe/Berlin", TzRuleKind::None, 0, 0, {}, {}},
        {"UTC", TzRuleKind::None, 0, 0, {}, {}},
        {"UT0", TzRuleKind::None, 0, 0, {}, {}},
        {"<ABC3", TzRuleKind::None, 0, 0, {}, {}},
        {"", TzRuleKind::None, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PosixTzRule rule = tz_rule_parse(c.text);
        ASSERT_EQ(rule.kind, c.kind);
        // For a text that is refused only the kind is pinned; the offsets and changes left in the
        // rule are not compared.
        if (c.kind == TzRuleKind::None)
            continue;
        EXPECT_EQ(rule.std_offset, c.std_offset);
        // A Fixed rule has no daylight part to compare, so its zeros in the table are
        // placeholders.
        if (c.kind == TzRuleKind::Dst) {
            EXPECT_EQ(rule.dst_offset, c.dst_offset);
            EXPECT_EQ(rule.start, c.start);
            EXPECT_EQ(rule.end, c.end);
        }
    }
}

TEST(ZoneOffsetAt, DaylightTimeByRule)
{
    // The cases point at these three rules, so they are parsed once and must stay alive for the
    // whole loop.
    const PosixTzRule cet = tz_rule_parse("CET-1CEST,M3.5.0,M10.5.0/3");
    const PosixTzRule aest = tz_rule_parse("AEST-10AEDT,M10.1.0,M4.1.0/3");
    const PosixTzRule est = tz_rule_parse("EST5EDT");
    struct Case {
        const PosixTzRule* rule;
        int64_t instant;
        int64_t offset;
    };
    // Each change is probed one minute before and at the instant itself. A change time is read on
    // the clock in force before it: EST5EDT starts at 02:00 standard time, 02:00 + 5 h = 07:00
    // UTC, but ends at 02:00 daylight time, 02:00 + 4 h = 06:00 UTC. In the southern rule the
    // start month comes after the end month, so daylight time spans the new year.
    const Case cases[] = {
        // 2026: last Sunday of March is the 29th (01:00 UTC), of October the 25th (01:00 UTC).
        {&cet, utc(2026, 3, 29, 0, 59), 3600},
        {&cet, utc(2026, 3, 29, 1, 0), 7200},
        {&cet, utc(2026, 10, 25, 0, 59), 7200},
        {&cet, utc(2026, 10, 25, 1, 0), 3600},
        {&cet, utc(2026, 1, 15), 3600},
        // Southern hemisphere: January is daylight time.
        {&aest, utc(2026, 1, 15), 39600},
        {&aest, utc(2026, 7, 15), 36000},
        // 2026: the second Sunday of March is the 8th, the first Sunday of November the 1st.
        {&est, utc(2026, 3, 8, 6, 59), -18000},
        {&est, utc(2026, 3, 8, 7, 0), -14400},
        {&est, utc(2026, 11, 1, 5, 59), -14400},
        {&est, utc(2026, 11, 1, 6, 0), -18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instant);
        EXPECT_EQ(zone_offset_at(*c.rule, c.instant), c.offset);
    }
}

// Offsets read from the system's zone files agree with Python's zoneinfo at instants spread
// over 1900-2100, past each file's last transition included (where its footer rule decides).
TEST(ZoneParseTzif, AgreesWithPythonZoneinfo)
{
    // The list mixes both hemispheres, offsets that are not whole hours (Kolkata, St. John's,
    // Chatham) and a zone without changes (UTC).
    const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
                           "America/St_Johns", "Pacific/Chatham", "Europe/Dublin", "America/Sao_Paulo",
                           "Asia/Tehran", "UTC"};
    std::string queries;
    std::vector<int64_t> ours;
    for (const char* zone : zones) {
        const std::string bytes = read_file(ZONEINFO + "/" + zone);
        ASSERT_FALSE(bytes.empty()) << zone << ": the tzdata package is needed";
        // The odd 3607 seconds on top of 37 days shift the time of day at each step, so the
        // samples do not all fall on midnight. The span also goes beyond what 32-bit times can
        // hold, before December 1901 and after January 2038.
        for (int64_t t = utc(1900, 1, 1); t < utc(2100, 1, 1); t += 86400 * 37 + 3607) {
            const auto offset = zone_parse_tzif(bytes, t);
            // Stops at once on a missing offset, since `ours` and the query lines must stay in
            // step to be compared by index.
            ASSERT_TRUE(offset) << zone << " " << t;
            ours.push_back(*offset);
            queries += std::string(zone) + " " + std::to_string(t) + "\n";
        }
    }
    // Python gets all queries in one run, one "zone time" line each, and prints one offset in
    // seconds per line in the same order.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(R"(
import sys, datetime, zoneinfo
for line in sys.stdin:
    name, t = line.split()
    at = datetime.datetime.fromtimestamp(int(t), zoneinfo.ZoneInfo(name))
    print(int(at.utcoffset().total_seconds()))
)",
                                                        queries);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> theirs = quarnel::test::output_lines(python.out);
    // Must hold before the loop below, which indexes both lists with the same i.
    ASSERT_EQ(theirs.size(), ours.size());
    const std::vector<std::string> lines = quarnel::test::output_lines(queries);
    size_t differing = 0;
    // The counter is raised only on a mismatch, because && skips it otherwise. The first five
    // mismatches are printed with their query, while the count goes on to the end.
    for (size_t i = 0; i < ours.size(); ++i)
        if (std::to_string(ours[i]) != theirs[i] && differing++ < 5)
            ADD_FAILURE() << lines[i] << ": ours " << ours[i] << ", zoneinfo " << theirs[i];
    EXPECT_EQ(differing, 0u);
}

// A TZif file made by hand: header, counts, transitions, types; version 1 or 2 with a footer.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// `times` and `indices` run in parallel: indices[i] picks the entry of `offsets` that holds from
// times[i] on. Neither sizes nor index values are checked, which lets a test build a broken file
// on purpose. The footer is used only when the version is not '\0'.
std::string tzif(char version, const std::vector<int64_t>& times, const std::vector<int32_t>& offsets,
                 const std::vector<uint8_t>& indices, const std::string& footer)
{
    // One header and data block, with 8-byte times when `wide` and 4-byte times otherwise. The
    // header is 4 + 1 + 15 + 6 * 4 = 44 bytes long.
    const auto block = [&](bool wide) {
        std::string out = std::string("TZif") + version + std::string(15, '\0');
        // The first three counts are 0 because no such data is written; the closing 4 is the
        // length of the abbreviation text "ABC" with its terminating zero.
        for (const size_t count : {size_t(0), size_t(0), size_t(0), times.size(), offsets.size(), size_t(4)})
            out += be32(static_cast<uint32_t>(count));
        for (const int64_t t : times)
            out += wide ? be32(static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32)) + be32(static_cast<uint32_t>(t))
                        : be32(static_cast<uint32_t>(t));
        for (const uint8_t i : indices)
            out += static_cast<char>(i);
        // A type takes 6 bytes: the offset, a daylight flag of 0 and abbreviation index 0. The
        // length 2 is spelled out because the literal alone would end at its first zero byte.
        for (const int32_t o : offsets)
            out += be32(static_cast<uint32_t>(o)) + std::string("\0\0", 2);
        return out + std::string("ABC\0", 4);
    };
    if (version == '\0')
        return block(false);
    // From version 2 on the 32-bit block still comes first, so a reader has to step over it to
    // reach the 64-bit block and the footer between its two newlines.
    return block(false) + block(true) + "\n" + footer + "\n";
}

TEST(ZoneParseTzif, HandMadeFiles)
{
    // The single change is probed at its instant and one second earlier, which pins that the new
    // type holds from the very second of the change.
    const int64_t change = utc(2000, 1, 1);
    const std::string v1 = tzif('\0', {change}, {3600, 7200}, {1}, "");
    EXPECT_EQ(zone_parse_tzif(v1, change - 1), 3600);  // before the first change: type 0
    EXPECT_EQ(zone_parse_tzif(v1, change), 7200);
    EXPECT_EQ(zone_parse_tzif(v1, utc(2090, 7, 1)), 7200); // the last type holds for ever

    const std::string v2 = tzif('2', {change}, {3600, 7200}, {1}, "JST-9");
    EXPECT_EQ(zone_parse_tzif(v2, change - 1), 3600);
    EXPECT_EQ(zone_parse_tzif(v2, change), 32400); // past the last change the footer decides
    // A footer that is no valid rule is passed over, and the last change's type, 7200, goes on
    // holding.
    const std::string bad_footer = tzif('2', {change}, {3600, 7200}, {1}, "Nowhere/Else");
    EXPECT_EQ(zone_parse_tzif(bad_footer, change), 7200);

    EXPECT_EQ(zone_parse_tzif("", 0), std::nullopt);
    // Only the first four bytes differ from the good file, so it is the signature alone that gets
    // this one refused.
    EXPECT_EQ(zone_parse_tzif("TZjf" + v1.substr(4), 0), std::nullopt);
    // The header takes 44 bytes, the one time 4 and its index 1, so 50 bytes end one byte into the
    // first type.
    EXPECT_EQ(zone_parse_tzif(v1.substr(0, 50), 0), std::nullopt); // transitions cut short
    // Index 5 points past the two types. This fails only an instant that needs it: before the
    // change type 0 still answers.
    const std::string bad_index = tzif('\0', {change}, {3600, 7200}, {5}, "");
    EXPECT_EQ(zone_parse_tzif(bad_index, change), std::nullopt);
    EXPECT_EQ(zone_parse_tzif(bad_index, change - 1), 3600);
}

TEST(ZoneLocalToUtc, RepeatedAndSkippedHours)
{
    // The zone holds a rule and no file bytes, so these conversions rest on the rule alone.
    const Zone est{tz_rule_parse("EST5EDT"), std::nullopt};
    // 02:30 on 2026-03-08 does not exist: the instant of the change (03:00 daylight time).
    EXPECT_EQ(zone_local_to_utc(utc(2026, 3, 8, 2, 30), est), utc(2026, 3, 8, 7, 0));
    // 01:30 on 2026-11-01 happens twice: the first one, in daylight time.
    EXPECT_EQ(zone_local_to_utc(utc(2026, 11, 1, 1, 30), est), utc(2026, 11, 1, 5, 30));
    // An ordinary time has one answer: 12:00 at -4 h is 16:00 UTC. A default Zone behaves as UTC
    // and changes nothing.
    EXPECT_EQ(zone_local_to_utc(utc(2026, 7, 1, 12, 0), est), utc(2026, 7, 1, 16, 0));
    EXPECT_EQ(zone_local_to_utc(utc(2026, 7, 1, 12, 0), Zone{}), utc(2026, 7, 1, 12, 0));

    // Here the rule is left empty and the file decides. The skipped 02:30 again gives the instant
    // of the change, and the repeated 02:30 its first pass, in daylight time: 02:30 - 2 h = 00:30
    // UTC.
    const Zone berlin{{}, read_file(ZONEINFO + "/Europe/Berlin")};
    EXPECT_EQ(zone_local_to_utc(utc(2026, 3, 29, 2, 30), berlin), utc(2026, 3, 29, 1, 0));
    EXPECT_EQ(zone_local_to_utc(utc(2026, 10, 25, 2, 30), berlin), utc(2026, 10, 25, 0, 30));
}

TEST(ZoneBuild, ResolutionOrder)
{
    quarnel::test::TempDir dir;
    // Nothing is put into this folder, so as TZDIR it makes every lookup by zone name miss and
    // brings the rule text into play.
    const std::string empty_dir = dir.path().string();
    const std::string berlin_file = ZONEINFO + "/Europe/Berlin";
    // July tells daylight time apart from standard time: Berlin must give 7200, not 3600, and
    // EST5EDT -14400, not -18000.
    const int64_t july = utc(2026, 7, 1);
    struct Case {
        std::map<std::string, std::string> vars;
        bool from_file;
        TzRuleKind kind;
        int64_t offset_in_july;
    };
    // A name is looked up as a file first, below TZDIR when that is set, and one leading colon is
    // ignored. When a file is found the rule stays None. Otherwise the text is parsed as a rule,
    // and UTC remains if that fails too.
    const Case cases[] = {
        {{{"TZ", "Europe/Berlin"}}, true, TzRuleKind::None, 7200},
        {{{"TZ", ":Europe/Berlin"}}, true, TzRuleKind::None, 7200},
        {{{"TZ", ":" + berlin_file}}, true, TzRuleKind::None, 7200},
        {{{"TZ", "Berlin"}, {"TZDIR", ZONEINFO + "/Europe"}}, true, TzRuleKind::None, 7200},
        // No file under TZDIR and "/" after the name: no valid rule either, so UTC.
        {{{"TZ", "Europe/Berlin"}, {"TZDIR", empty_dir}}, false, TzRuleKind::None, 0},
        {{{"TZ", ":UTC"}, {"TZDIR", empty_dir}}, false, TzRuleKind::None, 0},
        {{{"TZ", "JST-9"}, {"TZDIR", empty_dir}}, false, TzRuleKind::Fixed, 32400},
        {{{"TZ", "EST5EDT"}, {"TZDIR", empty_dir}}, false, TzRuleKind::Dst, -14400},
        {{{"TZ", "not a zone"}}, false, TzRuleKind::None, 0},
    };
    for (const Case& c : cases) {
        // The map is sorted and "TZ" comes before "TZDIR", so the first entry is the TZ value of
        // the case.
        SCOPED_TRACE(c.vars.begin()->second);
        const InjectedEnv env(InjectedEnv::Vars(c.vars.begin(), c.vars.end()));
        const Zone zone = zone_build(env);
        EXPECT_EQ(zone.tzif.has_value(), c.from_file);
        EXPECT_EQ(zone.rule.kind, c.kind);
        // Asking a zone built beforehand and resolving straight from the environment must agree.
        EXPECT_EQ(zone_offset(zone, july), c.offset_in_july);
        EXPECT_EQ(time_zone_resolve(july, env), c.offset_in_july);
    }
    // An unset TZ and a TZ of just a colon both lead to the system's own zone file. A lone 0xFF
    // byte, which is not valid UTF-8, yields no rule text.
    EXPECT_EQ(zone_source(InjectedEnv()).path, "/etc/localtime");
    EXPECT_EQ(zone_source(InjectedEnv(InjectedEnv::Vars{{"TZ", ":"}})).path, "/etc/localtime");
    EXPECT_EQ(zone_source(InjectedEnv(InjectedEnv::Vars{{"TZ", "\xff"}})).rule_text, std::nullopt);
}

TEST(LocalDate, ShortDates)
{
    struct Case {
        int64_t time;
        int64_t reference;
        const char* text;
    };
    const Case cases[] = {
        {utc(2026, 12, 3), utc(2026, 1, 1), "03.12"},
        {utc(2026, 12, 3), utc(2027, 6, 1), "03.12.26"},
        {utc(2005, 1, 9), utc(2030, 1, 1), "09.01.05"},
        {utc(2024, 2, 29, 23, 59), utc(2024, 3, 1), "29.02"},
        {utc(2000, 3, 1), utc(1999, 12, 31), "01.03.00"},
        {0, 0, "01.01"},
    };
    for (const Case& c : cases) {
        std::string out = "at ";
        format_date_short(out, static_cast<uint64_t>(c.time), static_cast<uint64_t>(c.reference));
        EXPECT_EQ(out, std::string("at ") + c.text);
    }
    // Times before 1970 round down to their day: -1 is the last second of 1969-12-31, where plain
    // division toward zero would give 1970-01-01.
    EXPECT_EQ(civil_from_time(-86400), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_time(-1), (CivilDate{1969, 12, 31}));
    std::string digits;
    // Two digits are a minimum width: 7 is padded to "07", while 123 is written in full.
    for (const uint32_t v : {0u, 7u, 10u, 123u}) {
        push_two_digits(digits, v);
        digits += ' ';
    }
    EXPECT_EQ(digits, "00 07 10 123 ");
}

// How long ago a time was, each unit from its first whole count on, rounded down.
TEST(LocalDate, AgeTexts)
{
    // Each unit is probed at its first second and at the last second before the next. 10 * 86400 +
    // 86399 is one second short of 11 days and still reads as 10.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "just now"},       {59, "just now"},     {60, "1 min ago"}, {3599, "59 min ago"}, {3600, "1 h ago"},
        {86399, "23 h ago"},   {86400, "1 d ago"},   {10 * 86400 + 86399, "10 d ago"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(age_text(seconds), text) << seconds;
}

} // namespace
} // namespace quarnel::state
