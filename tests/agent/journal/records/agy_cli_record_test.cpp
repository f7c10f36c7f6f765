// agy_cli records: the outside conversation's state, none for null or an empty id, and the usage
// counters kept only as four.
#include "agent/journal/records/agy_cli_record.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Wraps session_record_write_body in a complete journal object. The body writer adds `kind` and
// the kind's own member to an object that is already open, so `id` and `time` must come first and
// the object must be closed afterwards. The fixed values 4 and 3 let a test compare the whole line
// as text.
std::string agy_cli_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 4);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 3);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Reads `value` as the `agy_cli` member of a minimal line. A line that does not parse and a value
// that means no state both return nullopt; the EXPECT_TRUE tells them apart, so a caller that
// expects nullopt still fails on a parse error.
std::optional<AgyResumeState> agy_cli_read_value(const std::string& value)
{
    auto record = session_parse_journal_line(R"({"id":1,"kind":"agy_cli","agy_cli":)" + value + "}");
    EXPECT_TRUE(record) << value << ": " << (record ? "" : record.error());
    return record ? agy_cli_record_read(*record)->value() : std::nullopt;
}

TEST(AgyCliRecord, WrittenAndReadBack)
{
    const AgyResumeState state{"conv-1", "/w", "gemini", "slot2", "high", 3, 12, std::array<uint64_t, 4>{1, 2, 3, 4}};
    const std::string line = agy_cli_line(agy_cli_record_make(state));
    // The written order is not the order of the struct's fields: `turns` comes before `account`
    // and `effort`, and `messages` follows them. The exact comparison pins that order.
    EXPECT_EQ(line, R"({"id":4,"time":3,"kind":"agy_cli","agy_cli":{"id":"conv-1","cwd":"/w","model":"gemini",)"
                    R"("turns":3,"account":"slot2","effort":"high","messages":12,"usage":[1,2,3,4]}})");
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(agy_cli_record_read(*record)->value(), state);

    // An empty account, an unset effort, zero messages and unset usage leave their keys out, while
    // an empty cwd, an empty model and zero turns are still written.
    const std::string bare = agy_cli_line(agy_cli_record_make(AgyResumeState{"c", "", "", "", std::nullopt, 0, 0, std::nullopt}));
    EXPECT_TRUE(bare.ends_with(R"("agy_cli":{"id":"c","cwd":"","model":"","turns":0}})")) << bare;
    EXPECT_TRUE(agy_cli_line(agy_cli_record_make(std::nullopt)).ends_with(R"("kind":"agy_cli","agy_cli":null})"));

    // A second JSON parser reads the same line, so a mistake shared by this program's writer and
    // reader would still show.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\na=json.loads(sys.stdin.read())['agy_cli']\nprint(a['usage'], a['effort'])", line);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "[1, 2, 3, 4] high\n");
}

TEST(AgyCliRecord, NoneDefaultsAndUsage)
{
    EXPECT_EQ(agy_cli_read_value("null"), std::nullopt);
    EXPECT_EQ(agy_cli_read_value(R"({"id":"","cwd":"/w"})"), std::nullopt);
    EXPECT_EQ(agy_cli_read_value(R"({"cwd":"/w"})"), std::nullopt);
    // With the key left out the record still counts as an agy_cli record: the outer result holds a
    // value, and the state inside it is nullopt, the same as for an explicit null.
    auto absent = session_parse_journal_line(R"({"id":1,"kind":"agy_cli"})");
    ASSERT_TRUE(absent);
    EXPECT_EQ(agy_cli_record_read(*absent)->value(), std::nullopt);

    // Null for account or effort reads like a key left out, and the negative turn count is raised
    // to 0 instead of failing the line.
    const auto defaults = agy_cli_read_value(R"({"id":"c","account":null,"effort":null,"turns":-2,"messages":0})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, (AgyResumeState{"c", "", "", "", std::nullopt, 0, 0, std::nullopt}));

    // A usage list of three or five counters is dropped whole, but the rest of the state still
    // reads. A negative counter in a list of four becomes 0 in its own place, so [1,-1,3,4] gives
    // 1, 0, 3, 4.
    EXPECT_EQ(agy_cli_read_value(R"({"id":"c","usage":[1,2,3]})")->usage, std::nullopt);
    EXPECT_EQ(agy_cli_read_value(R"({"id":"c","usage":[1,2,3,4,5]})")->usage, std::nullopt);
    EXPECT_EQ(agy_cli_read_value(R"({"id":"c","usage":null})")->usage, std::nullopt);
    EXPECT_EQ(agy_cli_read_value(R"({"id":"c","usage":[1,-1,3,4]})")->usage, (std::array<uint64_t, 4>{1, 0, 3, 4}));

    // A wrong type fails the whole line, unlike a usage list of the wrong length: [1,2,3] costs
    // the usage, whereas [1,"2",3,4] costs the record.
    for (const char* bad : {R"({"id":3})", R"({"id":"c","account":1})", R"({"id":"c","effort":true})",
                            R"({"id":"c","turns":"2"})", R"({"id":"c","usage":[1,"2",3,4]})", R"({"id":"c","usage":{}})",
                            R"([])", R"("c")"}) {
        auto record = session_parse_journal_line(std::string(R"({"id":1,"kind":"agy_cli","agy_cli":)") + bad + "}");
        ASSERT_FALSE(record) << bad;
        EXPECT_TRUE(record.error().starts_with("the session line does not parse: ")) << record.error();
    }
    // The comparison takes optionals, so two absent states are equal and an absent one differs
    // from a state that has just an id.
    EXPECT_TRUE(agy_cli_state_equals(std::nullopt, std::nullopt));
    EXPECT_FALSE(agy_cli_state_equals(std::nullopt, AgyResumeState{.id = "c"}));
}

} // namespace
} // namespace quarnel::agent
