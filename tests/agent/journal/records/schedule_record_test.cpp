// Schedule records: the written form, the lenient reader with its drops and defaults, and the
// members this version does not know (a time zone among them) carried back byte for byte.
#include "agent/journal/records/schedule_record.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Supplies the id 2 and time 1 envelope; the record's body adds the kind and the list of
// schedules.
std::string schedule_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 2);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Returns the parsed entries, or an empty list after a failed expectation. An empty result is also
// valid, as entries can be dropped on reading, so callers check the size themselves.
std::vector<ScheduleEntry> schedule_read_line(const std::string& line)
{
    auto record = session_parse_journal_line(line);
    EXPECT_TRUE(record) << line << ": " << (record ? "" : record.error());
    if (!record)
        return {};
    auto read = schedule_record_read(*record);
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : std::vector<ScheduleEntry>();
}

// Takes the inside of the array, so one call can pass several entries separated by commas.
std::vector<ScheduleEntry> schedule_read_objects(const std::string& objects)
{
    return schedule_read_line(R"({"id":1,"kind":"schedule","schedules":[)" + objects + "]}");
}

// The entry has to survive a round trip unchanged, which limits its values: the reason in why is
// kept here because the status is Paused, and an armed entry would lose it on reading. The
// negative created is valid, since instants are signed.
ScheduleEntry schedule_full_entry()
{
    ScheduleEntry e;
    e.id = "s-1";
    e.origin = ScheduleOrigin::Model;
    e.remind = true;
    // The period comes first, then the anchor; they are written as "every" and "anchor".
    e.rule = ScheduleEvery{3600, 1700000000};
    e.said = "every hour";
    e.prompt = "check the build";
    e.placement = SchedulePlacement::Apart;
    e.status = ScheduleStatus::Paused;
    e.why = "paused by you";
    e.created = -5;
    e.next = 1700003600;
    e.last_fired = 1700000000;
    e.runs = 3;
    e.fails = 1;
    e.day = 19700;
    e.day_cents = 12;
    e.cents = 40;
    e.tokens = 9000;
    e.history = {{1700000000, 1700000002, ScheduleMark::Ok, "built", 2, 100}};
    return e;
}

TEST(ScheduleRecord, WrittenInKeyOrderAndReadBack)
{
    const std::vector<ScheduleEntry> schedules = {schedule_full_entry()};
    const std::string line = schedule_line(schedule_record_make(schedules));
    // silent is 0 and still written, while the unset expires has no key in the line.
    EXPECT_EQ(line,
              R"({"id":2,"time":1,"kind":"schedule","schedules":[{"id":"s-1","origin":"model","remind":true,)"
              R"("every":3600,"anchor":1700000000,"said":"every hour","prompt":"check the build","placement":"apart",)"
              R"("status":"paused","why":"paused by you","created":-5,"next":1700003600,"last_fired":1700000000,)"
              R"("runs":3,"fails":1,"silent":0,"day":19700,"day_cents":12,"cents":40,"tokens":9000,)"
              R"("history":[{"slot":1700000000,"fired":1700000002,"mark":"ok","line":"built","cents":2,"tokens":100}]}]})");
    EXPECT_EQ(schedule_read_line(line), schedules);

    // The other rules and an empty list.
    ScheduleEntry at = schedule_full_entry();
    at.rule = ScheduleAt{1800000000};
    ScheduleEntry cron = schedule_full_entry();
    // A cron rule holds both its text and the compiled form, so equality after reading shows that
    // the reader rebuilt the same compiled rule.
    cron.rule = ScheduleCron{"*/15 9-17 * * mon-fri", *schedule_cron_compile("*/15 9-17 * * mon-fri")};
    ScheduleEntry paced = schedule_full_entry();
    paced.rule = SchedulePaced{};
    // Armed goes together with an empty why. With the old reason left in place, the entry read
    // back would differ from the one written.
    paced.status = ScheduleStatus::Armed;
    paced.why.clear();
    const std::vector<ScheduleEntry> rules = {at, cron, paced};
    EXPECT_EQ(schedule_read_line(schedule_line(schedule_record_make(rules))), rules);
    EXPECT_EQ(schedule_line(schedule_record_make({})), R"({"id":2,"time":1,"kind":"schedule","schedules":[]})");
    EXPECT_TRUE(schedule_read_line(R"({"id":1,"kind":"schedule"})").empty());
}

TEST(ScheduleRecord, UnknownMembersComeBackByteForByte)
{
    // The value's text is kept from its first byte to its last; the blank before it is not.
    const std::string members = R"("tz":"Europe/Berlin","tz\u005foffset": { "min" : [ 60 , 120 ] , "dst":true })";
    // The escape in the second key stays as it was spelled, because the text is carried and not
    // decoded and encoded again.
    const std::string kept = R"("tz":"Europe/Berlin","tz\u005foffset":{ "min" : [ 60 , 120 ] , "dst":true })";
    // Known keys stand on both sides of the unknown ones, which shows that kept collects just the
    // unknown members, joined by a comma.
    const auto read = schedule_read_objects(R"({"id":"s-2","prompt":"p","at":100,)" + members + R"(,"status":"armed"})");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kept, kept);
    const std::string again = schedule_line(schedule_record_make(read));
    // Kept members are written after "history", the last of the known keys.
    EXPECT_TRUE(again.ends_with(R"("history":[],)" + kept + "}]}")) << again;
    // A second round keeps them the same.
    EXPECT_EQ(schedule_read_line(again), read);

    // Python decodes the escaped key to tz_offset, so the carried text is still valid JSON with
    // the same meaning.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\ns=json.loads(sys.stdin.read())['schedules'][0]\n"
        "print(s['tz'], s['tz_offset']['min'], s['tz_offset']['dst'], s['at'])",
        again);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "Europe/Berlin [60, 120] True 100\n");
}

TEST(ScheduleRecord, RulesDefaultsAndClamps)
{
    // The expectation does not stop the lambda, so an empty result returns a default entry instead
    // of indexing past the end.
    auto one = [](const std::string& object) {
        const auto read = schedule_read_objects(object);
        EXPECT_EQ(read.size(), 1u) << object;
        return read.empty() ? ScheduleEntry{} : read[0];
    };
    // A period of 0 is raised to 1, and an anchor alone makes a repeating rule with a period of
    // 60. When two rules are given, cron wins over "at" and paced wins over "every".
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","every":0})").rule, When(ScheduleEvery{1, 0}));
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","anchor":100})").rule, When(ScheduleEvery{60, 100}));
    EXPECT_TRUE(std::holds_alternative<ScheduleCron>(one(R"({"id":"a","prompt":"p","at":5,"cron":"0 9 * * *"})").rule));
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","every":5,"paced":true})").rule, When(SchedulePaced{}));

    const ScheduleEntry defaults = one(R"({"id":"a","prompt":"p","at":1,"why":"w"})");
    EXPECT_EQ(defaults.origin, ScheduleOrigin::Person);
    EXPECT_EQ(defaults.placement, SchedulePlacement::Here);
    EXPECT_EQ(defaults.status, ScheduleStatus::Paused); // no status reads as paused
    EXPECT_EQ(defaults.why, "w");
    EXPECT_EQ(defaults.created, 0);
    EXPECT_FALSE(defaults.expires);
    // An unknown status is treated like a missing one and reads as Paused, so an entry is armed
    // only by the exact word.
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","at":1,"status":"stopped"})").status, ScheduleStatus::Paused);
    // The reason belongs to an entry that is not armed, so it is dropped here.
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","at":1,"status":"armed","why":"w"})").why, "");
    EXPECT_EQ(one(R"({"id":"a","prompt":"p","at":1,"origin":"Model","placement":"OUT"})").origin, ScheduleOrigin::Person);

    // fails and silent stop at 255, so 300 and 256 both read as 255. Counts that go below zero
    // become 0, but created keeps its sign.
    const ScheduleEntry clamped = one(R"({"id":"a","prompt":"p","at":1,"fails":300,"silent":256,"runs":-5,)"
                                      R"("created":-5,"runs":99999999999,"cents":-1})");
    EXPECT_EQ(clamped.fails, 255);
    EXPECT_EQ(clamped.silent, 255);
    EXPECT_EQ(clamped.runs, UINT32_MAX); // the later key wins
    EXPECT_EQ(clamped.created, -5);
    EXPECT_EQ(clamped.cents, 0u);

    std::string history;
    // Twenty items go in and the first sixteen stay, so the last one kept has slot 15. The unknown
    // mark "later" reads as Running.
    for (int i = 0; i < 20; ++i)
        history += std::string(i ? "," : "") + R"({"slot":)" + std::to_string(i) + R"(,"mark":"later","cents":-2})";
    const ScheduleEntry long_history = one(R"({"id":"a","prompt":"p","at":1,"history":[)" + history + "]}");
    ASSERT_EQ(long_history.history.size(), 16u);
    EXPECT_EQ(long_history.history[15].slot, 15);
    EXPECT_EQ(long_history.history[0].mark, ScheduleMark::Running);
    EXPECT_EQ(long_history.history[0].cents, 0u);
}

TEST(ScheduleRecord, EntriesThatCannotServeAreDropped)
{
    // The first five entries lack an id, a prompt, a rule, a valid cron minute and a non-empty
    // prompt, in that order, and each is dropped without failing the line. In the last one "paced"
    // is false and so does not displace "at".
    const auto read = schedule_read_objects(
        R"({"prompt":"no id","at":1},{"id":"x","at":1},{"id":"x","prompt":"no rule"},)"
        R"({"id":"x","prompt":"bad cron","cron":"61 * * * *"},{"id":"x","prompt":"","at":1},)"
        R"({"id":"kept","prompt":"p","paced":false,"at":3})");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, "kept");
    EXPECT_EQ(read[0].rule, When(ScheduleAt{3}));
}

// A journal is outside input: an instant past the years a date can show would overflow the
// schedule arithmetic (the resume report, the cron search), so its entry is left out.
TEST(ScheduleRecord, InstantsNoScheduleCanMeanDropTheirEntry)
{
    // Both numbers fit in a signed 64-bit integer, so they parse; it is the range check that drops
    // the entry.
    const std::string big = "9223372036854775000", low = "-9223372036854775000";
    // Instants beside the rule count too: a valid "at" or cron does not save an entry whose next,
    // created, expires, last_slot or last_fired is out of range. The final element is spelled as
    // std::string because the braced list needs one common type.
    for (const std::string& member : {R"("at":)" + big, R"("at":)" + low, R"("every":)" + big, R"("anchor":)" + low,
                                     R"("cron":"0 8 * * 6","next":)" + big, R"("at":5,"created":)" + low,
                                     R"("at":5,"expires":)" + big, R"("at":5,"last_slot":)" + low,
                                     R"("at":5,"last_fired":)" + big, std::string(R"("at":253402300800)")}) {
        // The neighbour carries 253402300799, the last second of the year 9999 in UTC and the
        // largest instant accepted; one second more, the last member above, is dropped.
        const auto read = schedule_read_objects(R"({"id":"x","prompt":"p",)" + member + "}," +
                                                R"({"id":"kept","prompt":"p","at":253402300799})");
        ASSERT_EQ(read.size(), 1u) << member;
        EXPECT_EQ(read[0].id, "kept") << member;
    }
    // Inside a history only the item with the bad instant is left out; the entry and its other
    // items stay.
    const auto history = schedule_read_objects(
        R"({"id":"h","prompt":"p","at":1,"history":[{"slot":)" + big + R"(,"fired":1},{"slot":2,"fired":3}]})");
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history[0].history.size(), 1u);
    EXPECT_EQ(history[0].history[0].slot, 2);
}

TEST(ScheduleRecord, WrongTypesFailTheLine)
{
    const std::string prefix = R"({"id":1,"kind":"schedule","schedules":)";
    // A wrong JSON type is stricter than an unusable value: it fails the whole line, even inside a
    // history item, where a missing or out-of-range value would cost only the entry or the item.
    for (const std::string value : {R"({})", R"([1])", R"([{"id":1}])", R"([{"at":"soon"}])", R"([{"paced":1}])",
                                    R"([{"history":{}}])", R"([{"history":[{"line":3}]}])", R"([{"every":1.5}])"}) {
        auto record = session_parse_journal_line(prefix + value + "}");
        ASSERT_FALSE(record) << value;
        EXPECT_TRUE(record.error().starts_with("the session line does not parse: ")) << record.error();
    }
}

} // namespace
} // namespace quarnel::agent
