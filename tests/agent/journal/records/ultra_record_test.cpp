// Ultra records: the cycle's state written as a journal line, read back by Python's json and by
// the line reader, with the reader's defaults and the proposal's rule.
#include "agent/journal/records/ultra_record.h"
#include "agent/journal/journal_line.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Writes an ultra record as a full journal line with id 5 and time 77, for exact comparison with
// the expected text. The state is tested at two depths: through the whole line, as the journal
// stores it, and as a bare JSON value, where the parse error itself can be examined. Defaults are
// left out when writing and put back when reading, so a round trip must still give an equal state.
// Python's json module reads some of the lines as an independent check.
std::string ultra_record_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 5);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 77);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Skips the journal line, so a test sees the reader's own result and error kind and not the line
// parser's message.
json::JsonResult<UltraState> ultra_record_value(std::string_view value)
{
    json::JsonReader reader(value);
    return ultra_state_read_json(reader);
}

UltraState ultra_record_read_line(const std::string& line)
{
    auto record = session_parse_journal_line(line);
    EXPECT_TRUE(record) << record.error();
    if (!record)
        return {};
    auto read = session_record_ultra_read(*record);
    // There are two layers to test: the outer one fails if the read went wrong, the inner one is
    // empty if the record yields no state. Both must hold before the double dereference below.
    EXPECT_TRUE(read && *read) << line;
    return read && *read ? **read : UltraState{};
}

TEST(UltraRecord, FullStateRoundTripsThroughTheLineAndPython)
{
    UltraState state;
    state.phase = "interview";
    state.round = 3;
    state.small = true;
    state.no_edit = true;
    state.waiting = true;
    state.in_line = true;
    state.proposal = "all tests pass";
    state.deep_artifact = ".quarnel/deep/auth.md";
    const std::string line = ultra_record_line(session_record_ultra(state));
    // The proposal is a plain string in the state but is written as an object with a `text` key.
    // The key order is part of the expected text.
    EXPECT_EQ(line, R"({"id":5,"time":77,"kind":"ultra","ultra":{"phase":"interview","round":3,"small":true,)"
                    R"("no_edit":true,"waiting":true,"in_line":true,"proposal":{"text":"all tests pass"},)"
                    R"("deep_artifact":".quarnel/deep/auth.md"}})");
    EXPECT_EQ(ultra_record_read_line(line), state);
    const quarnel::test::ProgramOutput python =
        quarnel::test::run_python("import json,sys\nprint(json.loads(sys.stdin.read())['ultra']['proposal'])", line);
    // Python prints a dict with single quotes, so the expected output is not JSON.
    EXPECT_EQ(python.out, "{'text': 'all tests pass'}\n") << python.err;
}

TEST(UltraRecord, EmptyStateIsAnEmptyObjectAndAMissingKeyReadsEmpty)
{
    const std::string line = ultra_record_line(session_record_ultra(UltraState{}));
    EXPECT_EQ(line, R"({"id":5,"time":77,"kind":"ultra","ultra":{}})");
    EXPECT_EQ(ultra_record_read_line(line), UltraState{});
    // A line without the `ultra` key reads as the default state, the same as an empty object.
    EXPECT_EQ(ultra_record_read_line(R"({"id":5,"kind":"ultra"})"), UltraState{});

    UltraState some;
    some.phase = "p";
    // False is the default, so the key must be missing from the written text, and the reader
    // supplies false again.
    some.small = false;
    const std::string written = ultra_record_line(session_record_ultra(some));
    EXPECT_EQ(written.find("small"), std::string::npos) << written;
    EXPECT_EQ(ultra_record_read_line(written), some);
    const quarnel::test::ProgramOutput python = quarnel::test::run_python("import json,sys\nprint(json.loads(sys.stdin.read())['ultra'])", written);
    EXPECT_EQ(python.out, "{'phase': 'p'}\n") << python.err;
}

TEST(UltraRecord, ReaderClampsAndRepairs)
{
    EXPECT_EQ(ultra_record_value(R"({"round":-1})")->round, 0u);
    // 4294967296 is 2^32, one more than the field holds. It is held at the maximum; a plain cast
    // would wrap it to 0.
    EXPECT_EQ(ultra_record_value(R"({"round":4294967296})")->round, 4294967295u);
    EXPECT_EQ(ultra_record_value(R"({"deep_artifact":""})")->deep_artifact, "");
    // An unknown key is skipped along with its nested value, and when a key is repeated the last
    // one wins.
    EXPECT_EQ(ultra_record_value(R"({"future":[{"x":1}],"phase":"a","phase":"b"})")->phase, "b");

    const std::string five_k(5000, 'g');
    // An unusable proposal is dropped without failing the state: one that is no object, has no
    // text or a blank one, or runs to 5000 characters, past the limit of 4096. A good text is
    // trimmed, and unknown keys beside it are ignored.
    const std::pair<std::string, std::optional<std::string>> proposals[] = {
        {"null", std::nullopt},
        {R"("a goal")", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"text":"   "})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"text":")" + five_k + R"("})", std::nullopt},
        {R"({"text":"  ship it \n"})", "ship it"},
        {R"({"why":[1],"text":"keep","by":"model"})", "keep"},
    };
    for (const auto& [proposal, expected] : proposals) {
        auto state = ultra_record_value(R"({"round":2,"proposal":)" + proposal + "}");
        ASSERT_TRUE(state) << proposal;
        EXPECT_EQ(state->proposal, expected) << proposal;
        // The round shows that dropping the proposal leaves the rest of the state as it was read.
        EXPECT_EQ(state->round, 2u);
    }
}

TEST(UltraRecord, WrongTypesFailTheValue)
{
    // Types are strict where ranges are not: a round of -1 is clamped, but 1.5 or "1" fails.
    // Likewise a proposal that is an array is dropped, while a `text` that is a number fails the
    // value.
    for (std::string_view value : {"null", "[]", R"("x")", "", R"({"phase":1})", R"({"deep_artifact":null})",
                                   R"({"round":"1"})", R"({"round":1.5})", R"({"small":1})", R"({"in_line":"true"})",
                                   R"({"proposal":{"text":5}})", R"({"proposal":{)"})
        EXPECT_FALSE(ultra_record_value(value)) << value;
    // The blanks are skipped first, so the error is about the text ending and not about an
    // unexpected byte.
    auto end = ultra_record_value("  ");
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, json::JsonErrorKind::UnexpectedEnd);
}

TEST(UltraRecord, ProposalFromTextFollowsTheGoalRule)
{
    EXPECT_EQ(ultra_proposal_from_text("  fix the build  "), "fix the build");
    EXPECT_FALSE(ultra_proposal_from_text(" \t "));
    EXPECT_FALSE(ultra_proposal_from_text(std::string(4097, 'x')));
    // The limit is inclusive: 4096 characters pass and 4097 do not.
    EXPECT_EQ(ultra_proposal_from_text(std::string(4096, 'x'))->size(), 4096u);
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// Covers what the bare-value tests cannot: how a failure inside the state surfaces as the line
// parser's message, and that a repaired state leaves the line valid.
TEST(UltraRecordLine, AValueOfTheWrongTypeFailsTheLine)
{
    auto bad = session_parse_journal_line(R"({"id":2,"kind":"ultra","ultra":{"round":"1"}})");
    ASSERT_FALSE(bad);
    // The offset counts from 0 at the start of the line, not of the `ultra` value. Byte 31 opens
    // the inner object, the key "round" takes 32 to 38, the colon is 39, and the quote that should
    // have been a digit is 40.
    EXPECT_EQ(bad.error(), "the session line does not parse: UnexpectedByte at offset 40");
    // An explicit null is refused, although a missing key is accepted as the default state.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":2,"kind":"ultra","ultra":null})"));
    // The blank proposal comes before `round`, so the correct round shows that reading went on
    // after the drop.
    auto dropped = session_parse_journal_line(R"({"id":2,"kind":"ultra","ultra":{"proposal":{"text":" "},"round":1}})");
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(**session_record_ultra_read(*dropped), (UltraState{.round = 1}));
}

} // namespace
} // namespace quarnel::agent
