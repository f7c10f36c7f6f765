// Pair records: the state's JSON form, its lenient reader and the line-level failure text.
#include "agent/journal/records/pair_record.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Writes the id 3 and time 5 envelope and lets the record add its own members, which gives the
// complete line that the parser and Python read.
std::string pair_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 3);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 5);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Flattens three layers into one optional: the line's parse result, the record kind and the state
// itself. An empty return can mean a cleared pair or a failure, and the failed expectations tell
// the two apart.
std::optional<PairState> pair_read_line(const std::string& line)
{
    auto record = session_parse_journal_line(line);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // line that parsed.
    EXPECT_TRUE(record) << line << ": " << record.error();
    if (!record)
        return std::nullopt;
    auto read = pair_record_read(*record);
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : std::nullopt;
}

std::optional<PairState> pair_read_value(const std::string& value)
{
    // The value lands at byte 29 of the line, and the final brace closes the outer object.
    return pair_read_line(R"({"id":1,"kind":"pair","pair":)" + value + "}");
}

// Gives the fields distinct, mostly non-default values so that a mixed-up or forgotten one shows
// in the comparison. stats_a stays at its default on purpose of the written form: a side whose
// counters are zero has no key there.
PairState pair_full_state()
{
    PairState state;
    state.phase = PairPhase::Paused;
    state.model_a = "alpha";
    state.model_b = "beta \"b\"";
    state.next_b = true;
    state.turn = 4;
    state.max_turns = 9;
    state.discuss = true;
    state.done_streak = 1;
    state.error_streak = 2;
    state.stall_streak = 3;
    state.failing_check = "make test";
    // Designated initializers must follow the struct's declaration order, which differs from the
    // JSON order: the written line starts with "turns" and ends with "cost_picos".
    state.stats_b = PairStats{.tokens = 1000, .cost_picos = 7, .turns = 2, .edits = 1, .checks_ok = 1, .checks_fail = 0, .asks = 1};
    state.task = "fix the parser";
    // The last model turn has no edits, checks or asks, and the expected line shows that those
    // three keys are then left out.
    state.turns = {PairHumanTurn{"go on"},
                   PairModelTurn{true, "beta", "done ✓", {"a.cpp"}, {"make"}, {{"why?", "because"}}},
                   PairModelTurn{false, "alpha", "ok", {}, {}, {}}};
    return state;
}

TEST(PairRecord, WrittenInKeyOrderAndReadBack)
{
    const PairState state = pair_full_state();
    const std::string line = pair_line(pair_record_make(state));
    // next_b is written as the side's letter. Within stats_b a zero counter such as checks_fail is
    // still written, because only a block that is zero throughout is dropped.
    EXPECT_EQ(line,
              R"({"id":3,"time":5,"kind":"pair","pair":{"phase":"paused","model_a":"alpha","model_b":"beta \"b\"",)"
              R"("next":"B","turn":4,"max_turns":9,"discuss":true,"done_streak":1,"error_streak":2,"stall_streak":3,)"
              R"("failing_check":"make test","stats_b":{"turns":2,"edits":1,"checks_ok":1,"checks_fail":0,"asks":1,)"
              R"("tokens":1000,"cost_picos":7},"task":"fix the parser","turns":[{"kind":"human","text":"go on"},)"
              R"({"kind":"model","side":"B","model":"beta","reply":"done ✓","edited":["a.cpp"],"checks":["make"],)"
              R"("asks":[{"q":"why?","a":"because"}]},{"kind":"model","side":"A","model":"alpha","reply":"ok"}]}})");
    EXPECT_EQ(pair_read_line(line), state);

    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\nr=json.loads(sys.stdin.read())\np=r['pair']\n"
        "print(r['kind'], p['next'], 'stats_a' in p, p['stats_b']['tokens'], len(p['turns']), p['turns'][1]['asks'][0]['a'])",
        line);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "pair B False 1000 3 because\n");
}

TEST(PairRecord, NullAndAbsentReadAsNoState)
{
    // Clearing writes an explicit null, and a line without the key reads the same way.
    const std::string cleared = pair_line(pair_record_make(std::nullopt));
    EXPECT_TRUE(cleared.ends_with(R"("kind":"pair","pair":null})")) << cleared;
    EXPECT_EQ(pair_read_line(cleared), std::nullopt);
    EXPECT_EQ(pair_read_line(R"({"id":1,"kind":"pair"})"), std::nullopt);
}

TEST(PairRecord, DefaultsClampsAndWords)
{
    // An empty object is a state with default fields, which differs from null, where there is no
    // state.
    EXPECT_EQ(pair_read_value("{}"), PairState{});
    struct Case {
        const char* value;
        PairState expected;
    };
    // Builds an expected state from the defaults plus one change, so each case also checks that no
    // other field moved.
    auto with = [](auto change) {
        PairState state;
        change(state);
        return state;
    };
    // Numbers saturate instead of failing: max_turns has a floor of 1, turn a ceiling of
    // UINT32_MAX, and a done_streak of 300 becomes 255. An unknown phase reads as Paused. For
    // "next", " b " and "2" mean side B, while "BB" and an empty word leave the default. An empty
    // failing_check counts as none, and the later of two equal keys wins.
    const Case cases[] = {
        {R"({"max_turns":0})", with([](PairState& s) { s.max_turns = 1; })},
        {R"({"max_turns":-3})", with([](PairState& s) { s.max_turns = 1; })},
        {R"({"turn":-1})", with([](PairState&) {})},
        {R"({"turn":99999999999})", with([](PairState& s) { s.turn = UINT32_MAX; })},
        {R"({"done_streak":300,"stall_streak":-2})", with([](PairState& s) { s.done_streak = 255; })},
        {R"({"phase":"Paused"})", with([](PairState& s) { s.phase = PairPhase::Paused; })},
        {R"({"phase":"finished"})", with([](PairState& s) { s.phase = PairPhase::Paused; })},
        {R"({"phase":"stopped"})", with([](PairState& s) { s.phase = PairPhase::Stopped; })},
        {R"({"next":" b "})", with([](PairState& s) { s.next_b = true; })},
        {R"({"next":"2"})", with([](PairState& s) { s.next_b = true; })},
        {R"({"next":"BB"})", with([](PairState&) {})},
        {R"({"next":""})", with([](PairState&) {})},
        {R"({"failing_check":""})", with([](PairState&) {})},
        {R"({"turn":1,"turn":2,"extra":{"deep":[1,{"x":null}]}})", with([](PairState& s) { s.turn = 2; })},
        {R"({"stats_a":{"tokens":-5,"asks":7,"other":"x"}})", with([](PairState& s) { s.stats_a.asks = 7; })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pair_read_value(c.value), c.expected) << c.value;
}

TEST(PairRecord, TranscriptDropsUnknownTurnsAndEmptyAsks)
{
    const auto state = pair_read_value(
        R"({"turns":[{"kind":"human","text":"a"},{"kind":"robot","text":"x"},{"text":"no kind"},)"
        R"({"kind":"model","side":"b","asks":[{},{"q":"only q"},{"q":"","a":""},{"a":"only a","z":1}]}]})");
    ASSERT_TRUE(state);
    // The robot turn and the one without a kind are dropped without failing the line, which leaves
    // the human turn and the model turn.
    ASSERT_EQ(state->turns.size(), 2u);
    EXPECT_EQ(state->turns[0], PairTurn(PairHumanTurn{"a"}));
    // std::get throws if the second turn is not a model turn; the size check above only ensures
    // that the index exists.
    const auto& model = std::get<PairModelTurn>(state->turns[1]);
    EXPECT_TRUE(model.side_b);
    // An ask needs a question or an answer: {} and the one with two empty strings go, and a lone
    // "q" or "a" stays with the other half empty.
    EXPECT_EQ(model.asks, (std::vector<PairAsk>{{"only q", ""}, {"", "only a"}}));

    // A comma before the transcript's first turn or its closing bracket is passed over.
    const auto commas = pair_read_value(R"({"turns":[,{"kind":"human","text":"a"},],"task":"t"})");
    ASSERT_TRUE(commas);
    EXPECT_EQ(commas->turns, (std::vector<PairTurn>{PairHumanTurn{"a"}}));
    EXPECT_EQ(commas->task, "t");

    // An empty transcript and zero counters are left out when written, and read back the same.
    const std::string line = pair_line(pair_record_make(PairState{}));
    // The bracket in the search text matters, since max_turns is written too and ends in the same
    // letters, but a number follows it.
    EXPECT_EQ(line.find("turns\":["), std::string::npos) << line;
    EXPECT_EQ(line.find("stats_a"), std::string::npos) << line;
    EXPECT_EQ(line.find("failing_check"), std::string::npos) << line;
    EXPECT_EQ(pair_read_line(line), PairState{});
}

TEST(PairRecord, WrongTypesFailTheLineWithTheDebugText)
{
    // The offsets count from the line's first byte; the value begins at 29.
    const std::string prefix = R"({"id":1,"kind":"pair","pair":)";
    struct Case {
        std::string value;
        std::string error;
    };
    // In the first case the brace is byte 29, the key fills 30 to 38, the colon is 39, so the
    // string is reported at 40. A bad number is reported at its first digit, 37, and a bad escape
    // at its backslash, 39.
    const Case cases[] = {
        {R"({"discuss":"yes"})", "Error { kind: UnexpectedByte, offset: 40 }"},
        {R"({"turn":1.5})", "Error { kind: InvalidNumber, offset: 37 }"},
        {R"({"model_a":7})", "Error { kind: UnexpectedByte, offset: 40 }"},
        {R"({"turns":[1]})", "Error { kind: UnexpectedByte, offset: 39 }"},
        {R"([])", "Error { kind: UnexpectedByte, offset: 29 }"},
        {R"({"task":"a\q"})", "Error { kind: InvalidEscape, offset: 39 }"},
    };
    for (const Case& c : cases) {
        auto record = session_parse_journal_line(prefix + c.value + "}");
        ASSERT_FALSE(record) << c.value;
        EXPECT_EQ(record.error(), c.error) << c.value;
    }
}

TEST(PairRecord, EqualityComparesEveryField)
{
    // The copies below each change one thing, at growing depth: a counter, the number of turns,
    // the answer inside a turn's ask, and an optional that loses its value.
    const PairState base = pair_full_state();
    EXPECT_TRUE(pair_state_equal(std::nullopt, std::nullopt));
    EXPECT_FALSE(pair_state_equal(base, std::nullopt));
    EXPECT_TRUE(pair_state_equal(base, PairState(base)));
    PairState tokens = base;
    tokens.stats_b.tokens += 1;
    EXPECT_FALSE(pair_state_equal(base, tokens));
    PairState turn = base;
    turn.turns.push_back(PairHumanTurn{"more"});
    EXPECT_FALSE(pair_state_equal(base, turn));
    PairState ask = base;
    std::get<PairModelTurn>(ask.turns[1]).asks[0].a = "other";
    EXPECT_FALSE(pair_state_equal(base, ask));
    PairState check = base;
    check.failing_check.reset();
    EXPECT_FALSE(pair_state_equal(base, check));
}

} // namespace
} // namespace quarnel::agent
