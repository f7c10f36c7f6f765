// When-expressions, cron lines with their next firing, and the schedule time and duration texts.
#include "agent/planning/schedule_when.h"

#include <gtest/gtest.h>

#include <limits>

#include "state/lang/lang.h"
#include "tests/support/run_program.h"

namespace quarnel::agent {
namespace {

// Saturday 2026-12-19 12:00:00 UTC.
constexpr int64_t NOON = 1797681600;
// Instants are whole seconds since the epoch, so expected values are written as NOON plus hours:
// NOON + 6 * WHEN_HOUR is 18:00 on the same Saturday.
constexpr int64_t WHEN_HOUR = 3600;

// A default-built zone serves as UTC. The expected instants counted from NOON rely on it having no
// offset and no daylight change.
const state::Zone UTC{};

// Hands TZ over in an injected environment instead of setting it for the process, so a test can
// use several zones side by side and leaves none behind. The value may be a zone name such as
// "Europe/Berlin" or a POSIX rule such as "<+0330>-3:30".
state::Zone zone_of(std::string tz)
{
    // The inner braces make a one-entry environment, in which TZ is the one variable set.
    return state::zone_build(state::InjectedEnv({{"TZ", std::move(tz)}}));
}

// Parses in UTC and reduces the result to a text that can be compared. A text that parses gives
// "(parsed)", so a wrongly accepted expression shows up as an ordinary mismatch and error() is not
// asked of a result that holds a value.
std::string error_of(std::string_view text, bool loop = false, int64_t now = NOON)
{
    Result<ParsedWhen> parsed = schedule_parse_when(text, now, UTC, loop);
    return parsed ? std::string("(parsed)") : parsed.error().message();
}

// Builds the expected English refusal around `head`. It does no clipping itself, so a caller with
// a long text must pass the part that the parser is expected to quote.
std::string not_a_time(std::string_view head) { return "«" + std::string(head) + "» is not a time: " + std::string(WHEN_FORMS); }

// The expected instants and periods come from the sum of the units: "1h 30m" is 3600 + 1800 = 5400
// seconds, with or without the space, and "1d12h" is 86400 + 43200 = 129600. Letter case and long
// unit names make no difference.
TEST(ScheduleParseWhen, RelativeAndRepeatingForms)
{
    // `said` is the expression as the user typed it, with its case and inner spaces kept, and
    // `rest` is the trimmed text after it. So "  every  2 h   go  " splits into "every  2 h" and
    // "go".
    const struct {
        std::string_view text;
        // Matters for the bare "10m tidy up": with the flag it repeats every 600 seconds, while
        // without it WhatIsNotATime expects the same text to be refused.
        bool loop;
        // A repeating rule carries its period and its anchor, and the anchor is the `now` given to
        // the parser. A period of 0 is kept as it is here; schedule_slot_after deals with it
        // later.
        When when;
        std::string_view said;
        std::string_view rest;
    } cases[] = {
        {"in 1h 30m", false, ScheduleAt{NOON + 5400}, "in 1h 30m", ""},
        {"in 1h30m", false, ScheduleAt{NOON + 5400}, "in 1h30m", ""},
        {"in 90 minutes tidy", false, ScheduleAt{NOON + 5400}, "in 90 minutes", "tidy"},
        {"after 5400 s", false, ScheduleAt{NOON + 5400}, "after 5400 s", ""},
        {"IN 2Days", false, ScheduleAt{NOON + 2 * 86400}, "IN 2Days", ""},
        {"in 5ms", false, ScheduleAt{NOON + 300}, "in 5ms", ""}, // the unit loses its final "s"
        {"every 10m check the build", false, ScheduleEvery{600, NOON}, "every 10m", "check the build"},
        {"each 1d12h x", false, ScheduleEvery{129600, NOON}, "each 1d12h", "x"},
        {"every 0s x", false, ScheduleEvery{0, NOON}, "every 0s", "x"},
        {"10m tidy up", true, ScheduleEvery{600, NOON}, "10m", "tidy up"},
        {"  every  2 h   go  ", false, ScheduleEvery{7200, NOON}, "every  2 h", "go"},
    };
    for (const auto& c : cases) {
        Result<ParsedWhen> parsed = schedule_parse_when(c.text, NOON, UTC, c.loop);
        // Stops the test before the fields of a failed parse are read. The streamed message is
        // evaluated when the assertion fails, so error() is not called on a parsed value.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(parsed->when, c.when) << c.text;
        EXPECT_EQ(parsed->said, c.said) << c.text;
        EXPECT_EQ(parsed->rest, c.rest) << c.text;
    }
}

// A clock time alone becomes one instant, while a day set with a clock time becomes a cron rule.
// NOON is a Saturday at 12:00, so "tomorrow 9am" is 21 hours ahead, "12am" is the coming midnight
// at 12 hours, and "12pm", which is now, moves on to 24 hours.
TEST(ScheduleParseWhen, ClockTimesDaySetsAndCronLines)
{
    // The rule's text is normalised: a day set turns into a sorted list of weekday numbers with
    // Sunday as 0, so "fri-mon", which runs over the end of the week, becomes "0,1,5,6". All days
    // become "*". A cron line keeps its own fields, with the doubled space between them reduced to
    // one.
    const struct {
        std::string_view text;
        bool loop;
        std::string_view cron; // the rule's text, or empty for an At
        // Read for rows with an empty `cron`; the cron rows leave it at 0.
        int64_t at;
        std::string_view rest;
    } cases[] = {
        {"18:00 check the build", false, "", NOON + 6 * WHEN_HOUR, "check the build"},
        {"11:00", false, "", NOON + 23 * WHEN_HOUR, ""},              // passed today: tomorrow
        {"12:00", false, "", NOON + 24 * WHEN_HOUR, ""},              // exactly now counts as passed
        {"18:00 tomorrow x", false, "", NOON + 30 * WHEN_HOUR, "x"},
        {"tomorrow 9am", false, "", NOON + 21 * WHEN_HOUR, ""},
        {"today 11 pm", false, "", NOON + 11 * WHEN_HOUR, ""},
        {"12am", false, "", NOON + 12 * WHEN_HOUR, ""},
        {"12pm x", false, "", NOON + 24 * WHEN_HOUR, "x"},
        {"every weekday 9:00 go", false, "0 9 * * 1,2,3,4,5,6", 0, "go"},
        {"every weekend 10:00", false, "0 10 * * 0", 0, ""},
        {"every fri-mon 18:00", false, "0 18 * * 0,1,5,6", 0, ""},
        {"every day at 9pm", false, "0 21 * * *", 0, ""},
        {"every tues,THURS at 7:15", false, "15 7 * * 2,4", 0, ""},
        {"mon,thu 9:30 standup", false, "30 9 * * 1,4", 0, "standup"},
        {"saturdays 8am", false, "0 8 * * 6", 0, ""},
        {"daily 7am", false, "0 7 * * *", 0, ""},
        {"cron */15  9-18 * * 1-5 poll", false, "*/15 9-18 * * 1-5", 0, "poll"},
        {"*/5 * * * * poll", true, "*/5 * * * *", 0, "poll"},
    };
    for (const auto& c : cases) {
        // The zone and NOON decide the instants of the clock rows, while the cron rows compare
        // just the text of the rule, which holds no date.
        Result<ParsedWhen> parsed = schedule_parse_when(c.text, NOON, UTC, c.loop);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(parsed->rest, c.rest) << c.text;
        // An empty `cron` marks a row that expects a single instant. Such a row ends here, because
        // the checks below need the ScheduleCron alternative.
        if (c.cron.empty()) {
            EXPECT_EQ(parsed->when, When(ScheduleAt{c.at})) << c.text;
            continue;
        }
        // get_if gives null when the parsed rule is of another kind, so the assertion below must
        // come before the text is read.
        const auto* cron = std::get_if<ScheduleCron>(&parsed->when);
        ASSERT_TRUE(cron) << c.text;
        EXPECT_EQ(cron->text, c.cron) << c.text;
    }
}

// Each text must be refused whole, with the text itself quoted back. The list marks the edges of
// the grammar: a number needs a unit, minutes need exactly two digits, am and pm take 1 to 12, and
// a day set needs a time. "at" is taken after "every day" but not at the start or after "daily".
TEST(ScheduleParseWhen, WhatIsNotATime)
{
    // The last two texts parse when `loop` is set; here error_of leaves it false, so they must
    // fail.
    for (std::string_view text : {"in 1h30", "in 1.5h", "in 2 weeks", "in 45", "in", "at 18:00", "daily at 9pm", "13pm",
                                  "0am", "9", "9:5", "9:005", "24:00", "12:60", "every", "every blue 9:00",
                                  "every weekday", "mon,,thu 9:30", "10m tidy up", "*/5 * * * * poll"})
        EXPECT_EQ(error_of(text), not_a_time(text)) << text;
    // Blank text has nothing to quote, so it gets a message of its own that asks for a time and
    // lists the forms.
    EXPECT_EQ(error_of("   "), "say when: " + std::string(WHEN_FORMS));
    // At 18:00:00 exactly the bare time is tomorrow's and the one said for today has passed.
    EXPECT_EQ(error_of("18:00 today", false, NOON + 6 * WHEN_HOUR), "18:00 today has passed");
    // Six hours after NOON it is exactly 18:00, and the bare time then means the next day: 6 + 24
    // = 30 hours after NOON.
    EXPECT_EQ(schedule_parse_when("18:00", NOON + 6 * WHEN_HOUR, UTC, false)->when,
              When(ScheduleAt{NOON + 30 * WHEN_HOUR}));
    // The day may be said first, yet the message puts the clock time before it. A time equal to
    // now has passed, and since "today" was said it is refused rather than moved to tomorrow.
    EXPECT_EQ(error_of("today 12:00"), "12:00 today has passed");
    // The head of the error is 40 characters, counted as characters.
    const std::string cyrillic = "ааааааааааааааааааааааааааааааааааааааааааааа";
    // Each of these letters takes two bytes in UTF-8, so the first 80 bytes are the 40 characters
    // expected in the quote. A cut at 40 bytes would keep just 20 letters.
    EXPECT_EQ(error_of(cyrillic), not_a_time(cyrillic.substr(0, 80)));
    // A loop reads a leading duration, or else five cron fields, before it gives up.
    EXPECT_EQ(error_of("blue sky", true), not_a_time("blue sky"));
}

// One bad field is enough to refuse a line, and the message names the field, quotes it and gives
// its range. A reversed range such as "5-1" is refused here although day sets such as "fri-mon"
// may wrap. A step must be above zero and written without a sign, and a full weekday name is
// refused although "mon" and "sun" are accepted further down.
TEST(ScheduleParseWhen, CronErrors)
{
    // The rows without a comment have one fault each, so the order in which the fields are checked
    // matters for "0 24 * * 9" alone: its hour is out of range too, but the weekday is reported.
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"cron 0 9 * *", "cron takes five fields: minute hour day month weekday"},
        {"cron 0 9 * * 8", "cron's weekday field «8» is not 0-7, `*`, `*/n` or a list"},
        {"cron 5-1 * * * *", "cron's minute field «5-1» is not 0-59, `*`, `*/n` or a list"},
        {"cron */0 * * * *", "cron's minute field «*/0» is not 0-59, `*`, `*/n` or a list"},
        {"cron 0 24 * * 9", "cron's weekday field «9» is not 0-7, `*`, `*/n` or a list"}, // weekday first
        {"cron 0 9 * 13 *", "cron's month field «13» is not 1-12, `*`, `*/n` or a list"},
        {"cron 0 9 * * monday", "cron's weekday field «monday» is not 0-7, `*`, `*/n` or a list"},
        {"cron 0 9 * * 1/+2", "cron's weekday field «1/+2» is not 0-7, `*`, `*/n` or a list"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Firings are strictly later than the given instant and follow the local clock of the zone. When
// both the day and the weekday are restricted, either may match; when one of them begins with "*",
// both must.
TEST(CronNextAfter, DayAndWeekdayFieldsAndTheSearchWindow)
{
    // Parses and searches in one step, in UTC unless another zone is given.
    const auto next = [](std::string_view text, int64_t after, const state::Zone& zone = UTC) {
        Result<CronSpec> spec = cron_parse(text);
        EXPECT_TRUE(spec) << text;
        // A line that does not parse also yields nullopt. The EXPECT_TRUE above records that
        // failure, so it can't pass for a search that found no firing.
        return spec ? cron_next_after(*spec, after, zone) : std::nullopt;
    };
    // Two days after Saturday noon is Monday noon, and three hours less is 09:00.
    const int64_t monday_nine = NOON + 2 * 86400 - 3 * WHEN_HOUR; // Mon 2026-12-21 09:00
    EXPECT_EQ(next("0 9 * * 1-5", NOON), monday_nine);
    // Weekday 7 means Sunday just as 0 does, so the firing comes one day before the Monday one.
    EXPECT_EQ(next("0 9 * * 7", NOON), monday_nine - 86400); // Sunday
    EXPECT_EQ(next("0 12 * * *", NOON), NOON + 86400);       // strictly after
    // NOON lies on a whole minute, and even a rule that matches each minute must give the
    // following one.
    EXPECT_EQ(next("* * * * *", NOON), NOON + 60);
    // Both fields restricted: the 13th or a Friday; the first Friday after is 2026-12-25.
    EXPECT_EQ(next("0 9 13 * 5", NOON), NOON + 6 * 86400 - 3 * WHEN_HOUR);
    // "*/2" counts as "*": only odd days that are Thursdays (not the 24th, but the 31st).
    EXPECT_EQ(next("0 9 */2 * 4", NOON), NOON + 12 * 86400 - 3 * WHEN_HOUR);
    // February has no 31st, so the search must come to an end and report nothing instead of
    // running on.
    EXPECT_EQ(next("0 12 31 2 *", NOON), std::nullopt);
    EXPECT_EQ(next("0 9 29 2 1", NOON).has_value(), true); // some 29 February or a Monday

    // In the hour a daylight change skips, the firing moves to the change itself; in the
    // repeated hour the earlier instant is taken.
    const state::Zone new_york = zone_of("America/New_York");
    // The two firings below depend on the zone's daylight changes, so the test stops here if the
    // zone data wasn't loaded.
    ASSERT_TRUE(new_york.tzif);
    const int64_t sat_noon_march = 1804957200; // Sat 2027-03-13 12:00 EST
    // On that Sunday the clock goes from 02:00 to 03:00 and 02:30 does not exist. The firing lands
    // on 03:00 EDT, the change itself, and not on 03:30.
    EXPECT_EQ(next("30 2 * * *", sat_noon_march, new_york), 1805007600);           // Sun 03:00 EDT
    // The clock shows 01:30 twice on that day. The expected instant is the first, still in
    // daylight time; the second, in standard time, comes 3600 seconds later.
    EXPECT_EQ(next("30 1 7 11 *", sat_noon_march, new_york), 1825565400);          // Sun 01:30 EDT
    // The same rule under "EST5EDT" must land on the same instant as under New York. There is no
    // check of `tzif` for this zone.
    const state::Zone rule = zone_of("EST5EDT");
    EXPECT_EQ(next("30 2 * * *", sat_noon_march, rule), 1805007600);
}

// A reference written apart from the code: Python walks the local minutes that match with the
// zone database's offsets (zoneinfo), a skipped minute firing at the change and a repeated one at
// its earlier instant.
constexpr const char* CRON_REFERENCE = R"(
import sys, datetime, zoneinfo
UTC = datetime.timezone.utc
def field(text, low, high, names=()):
    values = set()
    for item in text.lower().split(','):
        step = 1
        if '/' in item:
            item, step = item.split('/'); step = int(step)
        for i, n in enumerate(names):
            item = item.replace(n, str(i + low))
        if item == '*':
            a, b = low, high
        elif '-' in item:
            a, b = map(int, item.split('-'))
        else:
            a = b = int(item)
            if step != 1: b = high
        values.update(range(a, b + 1, step))
    return values
def offset(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())
def to_utc(zone, wall):
    a = int((wall - datetime.datetime(1970, 1, 1)).total_seconds())
    found = []
    for fold in (0, 1):
        t = int(wall.replace(fold=fold, tzinfo=zone).timestamp())
        if t + offset(zone, t) == a: found.append(t)
    if found: return min(found)
    low, high = a - 14 * 3600, a + 14 * 3600
    while low < high:
        mid = (low + high) // 2
        if mid + offset(zone, mid) >= a: high = mid
        else: low = mid + 1
    return low
for line in sys.stdin:
    name, after, *cron = line.split()
    zone, after = zoneinfo.ZoneInfo(name), int(after)
    minutes, hours, days = field(cron[0], 0, 59), field(cron[1], 0, 23), field(cron[2], 1, 31)
    months = field(cron[3], 1, 12, ['jan','feb','mar','apr','may','jun','jul','aug','sep','oct','nov','dec'])
    weekdays = {w % 7 for w in field(cron[4], 0, 7, ['sun','mon','tue','wed','thu','fri','sat'])}
    either = not cron[2].startswith('*') and not cron[4].startswith('*')
    day = datetime.datetime.fromtimestamp(after, zone).replace(tzinfo=None).date() - datetime.timedelta(days=1)
    answer = 'none'
    for _ in range(800):
        weekday = (day.weekday() + 1) % 7
        dm, wm = day.day in days, weekday in weekdays
        if day.month in months and ((dm or wm) if either else (dm and wm)):
            for h in sorted(hours):
                for m in sorted(minutes):
                    t = to_utc(zone, datetime.datetime(day.year, day.month, day.day, h, m))
                    if t > after:
                        answer = str(t); break
                if answer != 'none': break
        if answer != 'none': break
        day += datetime.timedelta(days=1)
    print(answer)
)";

// Runs each cron line in each zone from each instant, 5 * 11 * 7 = 385 searches, and compares them
// with the answers of the Python program above. Both lists grow in one order, and that order alone
// ties an answer to its query.
TEST(CronNextAfter, AgreesWithAReferenceOverTheZoneDatabase)
{
    // The zones differ in how they treat daylight time: Berlin, New York and Sydney change at
    // different dates, Sydney in the opposite seasons, while Kolkata has a half-hour offset and no
    // current change.
    const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata", "UTC"};
    // The lines aim at awkward dates and hours: 02:30 and 02:45 can fall in a skipped hour, 1-3 on
    // Sundays covers repeated ones, the 31st is absent from some months and 29 February from most
    // years. Month and weekday names are mixed with numbers.
    const char* crons[] = {"30 2 * * *",       "0 9 * * 1-5",        "*/15 9-18 * * mon-fri", "0 0 1 * *",
                           "59 23 31 * *",     "0 9 13 * 5",         "5,35 1-3 * * 0",        "0 12 29 feb *",
                           "0 */6 * * *",      "45 2 * mar,oct sun", "0 0 * * 7"};
    // Instants around the year's daylight changes and some ordinary days.
    const int64_t afters[] = {1774746000, 1774742399, 1792000000, 1792886400, 1806537600, 1797681600, 1704067199};
    // One query per line, written in step with `ours`; a search added to one without the other
    // would shift the comparisons after it.
    std::string queries;
    std::vector<std::optional<int64_t>> ours;
    for (const char* name : zones) {
        const state::Zone zone = zone_of(name);
        // Without its zone data a zone could not be compared fairly with Python's, so the test
        // stops with a hint at the package. UTC needs no data and is let through.
        ASSERT_TRUE(zone.tzif || std::string_view(name) == "UTC") << name << ": the tzdata package is needed";
        for (const char* cron : crons) {
            Result<CronSpec> spec = cron_parse(cron);
            ASSERT_TRUE(spec) << cron;
            for (const int64_t after : afters) {
                ours.push_back(cron_next_after(*spec, after, zone));
                // The cron line comes last because the reference splits at spaces and takes
                // everything after the name and the instant as the five fields.
                queries += std::string(name) + " " + std::to_string(after) + " " + cron + "\n";
            }
        }
    }
    // All queries go to a single Python process through its input, which avoids starting an
    // interpreter for each of them.
    const test::ProgramOutput python = test::run_python(CRON_REFERENCE, queries);
    // If Python or its zone data is missing the script fails, and its error output is shown in
    // place of hundreds of mismatches.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> theirs = test::output_lines(python.out);
    // Equal lengths are needed before the loop indexes both lists with `i`.
    ASSERT_EQ(theirs.size(), ours.size());
    // Splits the queries again so that a mismatch can show its zone, instant and cron line.
    const std::vector<std::string> lines = test::output_lines(queries);
    // A search that finds nothing is written as "none", the word the reference prints when its
    // walk over 800 days has no match.
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i] ? std::to_string(*ours[i]) : "none", theirs[i]) << lines[i];
}

// The texts shorten with distance: the clock alone for today, a weekday for the next six days, and
// a date beyond that or for the past.
TEST(ScheduleTexts, TimesDurationsAndFirstLines)
{
    EXPECT_EQ(schedule_format_when(NOON + 6 * WHEN_HOUR, UTC, NOON), "18:00");
    EXPECT_EQ(schedule_format_when(NOON + 86400, UTC, NOON), "Sun 12:00");
    EXPECT_EQ(schedule_format_when(NOON + 6 * 86400, UTC, NOON), "Fri 12:00");
    // Seven days on is a Saturday again, and its weekday name would read like today's, so the date
    // takes over.
    EXPECT_EQ(schedule_format_when(NOON + 7 * 86400, UTC, NOON), "26.12 12:00");
    // A past instant gets its date even when it is just one day back, since a weekday name would
    // read as the coming one.
    EXPECT_EQ(schedule_format_when(NOON - 86400, UTC, NOON), "18.12 12:00");
    // Local days: 23:30 UTC is already Sunday in Berlin.
    const state::Zone berlin = zone_of("Europe/Berlin");
    // NOON is 13:00 on Saturday in Berlin. The instant is 23:30 UTC, or 00:30 on Sunday there, so
    // it counts as another day although the UTC date is the same.
    EXPECT_EQ(schedule_format_when(NOON + 11 * WHEN_HOUR + 1800, berlin, NOON), "Sun 00:30");
    // POSIX rules write the offset with the opposite sign: "-3:30" lies ahead of UTC, so 12:00
    // becomes 15:30.
    EXPECT_EQ(schedule_format_when(NOON, zone_of("<+0330>-3:30"), NOON), "15:30");

    // Durations are cut, not rounded, and small units drop out: 90 seconds is "1m", 3630 is "1h",
    // and 90000, a day and an hour, is "1d". A negative duration reads as "0s".
    const std::pair<int64_t, std::string_view> durations[] = {
        {-5, "0s"}, {45, "45s"}, {59, "59s"}, {90, "1m"}, {3599, "59m"}, {3600, "1h"},
        {3630, "1h"}, {5400, "1h30m"}, {86399, "23h59m"}, {90000, "1d"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(schedule_duration_text(seconds), text) << seconds;
    // The note begins with a comma and a space, ready to be added to the end of a sentence.
    EXPECT_EQ(schedule_next_note(UTC, NOON, NOON + 5400), ", next 13:30 (in 1h30m)");

    // Blank lines are skipped and the first line with text is trimmed before it is cut. The
    // ellipsis comes on top of the limit of 5 characters.
    EXPECT_EQ(first_line_clipped("\n  \r\n  hello world  \nnext", 5), "hello…");
    // A text of exactly the limit is left whole and gets no ellipsis.
    EXPECT_EQ(first_line_clipped("abc", 3), "abc");
    // The limit counts characters: these two letters take four bytes, and a cut by bytes would
    // leave one.
    EXPECT_EQ(first_line_clipped("ёжик", 2), "ёж…");
    EXPECT_EQ(first_line_clipped(" \n\t\n", 5), "");
}

// Instants at the ends of 64 bits (a damaged journal, a loop's computed slot) are formatted and
// searched without overflow: the search finds nothing, the text shows the last showable date.
TEST(ScheduleTexts, InstantsAtTheEndsOfSixtyFourBitsNeitherOverflowNorMatch)
{
    // Both lie so close to the ends of the type that adding a day of 86400 seconds to `highest`,
    // or taking one from `lowest`, would overflow.
    const int64_t highest = std::numeric_limits<int64_t>::max() - 807, lowest = std::numeric_limits<int64_t>::min() + 5;
    EXPECT_EQ(schedule_format_when(highest, UTC, NOON), "31.12 23:59");
    // An instant below the range is shown as the lowest one allowed, so both calls must give one
    // text.
    EXPECT_EQ(schedule_format_when(lowest, UTC, NOON), schedule_format_when(-SCHEDULE_INSTANT_LIMIT, UTC, NOON));
    // The duration is measured to the limit as well. Taking it to `highest` would give a far
    // larger number of days than the date beside it.
    EXPECT_EQ(schedule_next_note(UTC, NOON, highest), ", next 31.12 23:59 (in " +
                                                          schedule_duration_text(SCHEDULE_INSTANT_LIMIT - NOON) + ")");
    Result<CronSpec> saturdays = cron_parse("0 8 * * 6");
    ASSERT_TRUE(saturdays);
    EXPECT_EQ(cron_next_after(*saturdays, lowest, UTC), std::nullopt);
    EXPECT_EQ(cron_next_after(*saturdays, highest, UTC), std::nullopt);
    // The limit itself still belongs to the range: a search that starts exactly there finds a
    // Saturday.
    EXPECT_TRUE(cron_next_after(*saturdays, -SCHEDULE_INSTANT_LIMIT, UTC).has_value());
    // The same refusal has to come through schedule_slot_after when its rule is a cron line.
    EXPECT_EQ(schedule_slot_after(When(*schedule_cron_rule("0 8 * * 6")), lowest, UTC), std::nullopt);
}

// The UI language is shared by the whole process, so it has to be set back at the end. The checks
// in between are EXPECTs, which carry on after a failure; an ASSERT would return early and leave
// Russian on for the tests that follow.
TEST(ScheduleTexts, ARussianUiGetsTheTwinsButTheModelsNoteStaysEnglish)
{
    state::set_ui_language(state::UiLanguage::Russian);
    // The sentence around it is translated, but the list of accepted forms is the same WHEN_FORMS
    // as in English, because the expressions themselves are.
    EXPECT_EQ(error_of("in 45"), "«in 45» — не время: " + std::string(WHEN_FORMS));
    EXPECT_EQ(error_of("cron 0 9 * * 8"), "cron: в поле дня недели «8» — не 0-7, `*`, `*/n` и не список");
    EXPECT_EQ(schedule_duration_text(5400), "1ч30м");
    EXPECT_EQ(schedule_format_when(NOON + 86400, UTC, NOON), "Вс 12:00");
    // The same instant that reads "Вс 12:00" for the user keeps "Sun" and "1d" in the note.
    EXPECT_EQ(schedule_next_note(UTC, NOON, NOON + 86400), ", next Sun 12:00 (in 1d)");
    // Expressions are English whatever the UI says.
    EXPECT_TRUE(schedule_parse_when("every 10m x", NOON, UTC, false));
    state::set_ui_language(state::UiLanguage::English);
}

// A repeating rule fires at its anchor plus whole periods, and the slot returned is the first one
// strictly after the given instant. An empty result means that no further slot exists.
TEST(ScheduleSlotAfter, StepsFromTheAnchorAndRefusesOverflow)
{
    EXPECT_EQ(schedule_slot_after(ScheduleEvery{600, 1000}, 1000, UTC), 1600);
    // From 1000 in steps of 600 the slots are 1600, 2200 and 2800; 2800 is the first after 2300.
    // Counting from the given instant would drift to 2900.
    EXPECT_EQ(schedule_slot_after(ScheduleEvery{600, 1000}, 2300, UTC), 2800);
    // Before the anchor, the anchor itself is the next slot.
    EXPECT_EQ(schedule_slot_after(ScheduleEvery{600, 1000}, 500, UTC), 1000);
    // A period of 0, which the parser lets through, steps by one second, so the next slot still
    // moves forward.
    EXPECT_EQ(schedule_slot_after(ScheduleEvery{0, 1000}, 1000, UTC), 1001);
    // The slot after the anchor would be 1000 + INT64_MAX, which does not fit in 64 bits, so there
    // is none.
    EXPECT_EQ(schedule_slot_after(ScheduleEvery{INT64_MAX, 1000}, 2000, UTC), std::nullopt);
    EXPECT_EQ(schedule_slot_after(ScheduleAt{5}, 4, UTC), 5);
    // A single instant is spent once it has been reached: asked from 4 it gives 5, asked from 5 it
    // gives nothing.
    EXPECT_EQ(schedule_slot_after(ScheduleAt{5}, 5, UTC), std::nullopt);
    // A paced rule holds no time from which a slot could be worked out.
    EXPECT_EQ(schedule_slot_after(SchedulePaced{}, 5, UTC), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
