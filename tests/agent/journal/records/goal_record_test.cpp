// Goal records: a standing goal written as a journal line, read back by Python's json and by the
// line reader, and the reader's defaults, clamps, caps and repairs.
#include "agent/journal/records/goal_record.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// The ellipsis takes three bytes in UTF-8, which is why a text held to 120 bytes including the
// mark keeps at most 117 of its own.
const std::string GOAL_RECORD_ELLIPSIS = "\xE2\x80\xA6";

// Builds a full journal line with a fixed id, parent and time, so tests can compare the exact
// text. session_record_write_body adds `kind` and `goal` to the object opened here.
std::string goal_record_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 3);
    json::jsonw_key(w, "parent");
    json::jsonw_u64(w, 2);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1700000000000);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// The goal a `goal` value reads as; fails the test when it does not read.
std::optional<GoalView> goal_record_value(std::string_view value)
{
    // The reader is handed the bare goal value, with no journal line around it. A value that fails
    // and a value that means no goal both come back as nullopt, but the failure is also reported
    // by the EXPECT_TRUE.
    json::JsonReader reader(value);
    auto goal = goal_state_read_json(reader);
    EXPECT_TRUE(goal) << value;
    return goal ? *goal : std::nullopt;
}

// Puts the trail inside the smallest goal that reads, since a goal without text would be no goal
// at all. A trail the reader cannot use comes back as an empty GoalTrail, so a test that expects
// contents then fails on its own checks.
GoalTrail goal_record_trail(std::string_view trail)
{
    const std::optional<GoalView> goal = goal_record_value(R"({"text":"t","trail":)" + std::string(trail) + "}");
    return goal ? goal->trail : GoalTrail{};
}

// Fills the goal and its trail with values that differ from the defaults, so that a member lost in
// writing or reading breaks the equality check. The values must stay within the reader's limits: a
// press of 9, for example, would read back as 2 and no longer compare equal.
GoalView goal_record_full()
{
    GoalView goal;
    goal.text = "all tests in crates/auth pass";
    goal.check = "cargo test -p auth";
    goal.turns = 20;
    goal.minutes = 90;
    goal.cents = 250;
    goal.pr = 42;
    goal.final_check = "make ci";
    goal.audit = true;
    goal.proof = GoalProof{"base snapshot"};
    goal.status = {GoalStatus::Kind::Stopped, GoalStopReason{GoalStopReason::Kind::Judge, "the judge said no"}};
    goal.done = 7;
    // Larger than 32 bits can hold: `ran` keeps 64 bits, unlike `turns`, `minutes` and `cents`.
    goal.ran = 123456789012;
    GoalTrail& t = goal.trail;
    t.tried = {{"retry the request", 2, "failed again"}, {"cache the token", 1, ""}};
    t.blocked = {"network access"};
    // The second value is the largest 64-bit unsigned number. Seen values are written as decimal
    // strings, so a JSON tool that stores numbers as doubles cannot round them.
    t.seen = {12, 18446744073709551615ull};
    // The first entry leaves its counts and flags at zero and false, the second sets them, so both
    // forms go through the round trip.
    t.log = {{1, "h1", "r1", "o1", 0, 0, false, false, false}, {2, "h2", "r2", "o2", 3, 4, true, true, true}};
    // One swap names the old goal and one has none, which must come back as nullopt and not as an
    // empty string.
    t.swaps = {{3, std::string("old goal"), "new goal", true}, {4, std::nullopt, "newer goal", false}};
    t.evidence = {"tests pass"};
    t.checklist = {"step one", "step two"};
    // The five criteria cover the states verified, stale, failed, waived and pending. Each fills
    // just the texts its state keeps: evidence for verified and stale, a reason for failed, an
    // answer for waived. A text that belongs to another state would be dropped on reading and
    // break the equality.
    GoalCriterion verified{1, "builds", {CriterionVerifier::Kind::Command, "make"}, {}};
    verified.state = {CriterionState::Kind::Verified, "make ok", std::string("abc123"), 5, "", ""};
    GoalCriterion stale{2, "lints", {CriterionVerifier::Kind::Proof, ""}, {}};
    stale.state = {CriterionState::Kind::Stale, "was fine", std::nullopt, 6, "", ""};
    GoalCriterion failed{3, "pr green", {CriterionVerifier::Kind::PrChecks, ""}, {}};
    failed.state = {CriterionState::Kind::Failed, "", std::nullopt, 7, "ci red", ""};
    GoalCriterion waived{4, "docs", {}, {}};
    waived.state = {CriterionState::Kind::Waived, "", std::nullopt, 0, "", "not needed"};
    GoalCriterion pending{5, "bench", {}, {}};
    t.criteria = {verified, stale, failed, waived, pending};
    t.proven = {{"req", "proof"}};
    t.ideas = {"try a smaller batch"};
    t.used_ideas = {"use a lock"};
    t.answers = {"yes, go on"};
    t.tree_hash = "deadbeef";
    t.pending_idea = "split the module";
    // The flag in the middle has a meaning for the Judged kind, where it separates `judged` from
    // `challenge`; for this kind it reads back as false.
    t.push = GoalPush{GoalPush::Kind::AssumeAndGo, false, "move on"};
    t.press = 3;
    t.idle = 2;
    t.repeats = 1;
    t.waits = 2;
    t.rounds = 9;
    t.unedited_blocks = 4;
    t.advisor_consulted = true;
    return goal;
}

// Writes the full goal once, then checks that one line in three ways: against the expected text,
// through the line reader, and through Python and jq.
TEST(GoalRecord, FullGoalRoundTripsThroughTheLineAndPython)
{
    const GoalView goal = goal_record_full();
    const std::string line = goal_record_line(session_record_goal(&goal));
    // rfind with a start position of 0 can match only at the very beginning, so this is a prefix
    // test. The prefix ends at the trail's first key; the rest is checked through Python. Note
    // that one proof becomes two keys, `proof` and `base`, and one status becomes `status`, `why`
    // and `reason`.
    EXPECT_EQ(line.rfind(R"({"id":3,"parent":2,"time":1700000000000,"kind":"goal","goal":{"text":"all tests in crates/auth pass","check":"cargo test -p auth","turns":20,"minutes":90,"cents":250,"pr":42,"final_check":"make ci","audit":true,"proof":true,"base":"base snapshot","status":"stopped","why":"judge","reason":"the judge said no","done":7,"ran":123456789012,"trail":{"tried":)",
                         0),
              0u)
        << line;

    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    // The result has three layers: empty for a record of another kind, an error when the goal
    // could not be read, and an inner optional that is empty when there is no goal.
    auto read = session_record_goal_read(*record);
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read) << read->error();
    ASSERT_TRUE(**read);
    EXPECT_EQ(***read, goal);
    // Checks the named comparison next to operator==, so the two cannot drift apart for a full
    // goal.
    EXPECT_TRUE(goal_state_equals(***read, goal));

    // Python dictionaries keep the order of the keys in the text, so listing them pins the order
    // in which the trail is written. The list is split after nine keys to keep the expected lines
    // short.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\n"
        "g=json.loads(sys.stdin.read())['goal']\n"
        "t=g['trail']\n"
        "print(list(t)[:9])\n"
        "print(list(t)[9:])\n"
        "print(t['seen'], t['log'][1], t['criteria'][0], t['push'])\n",
        line);
    // Shows the names that the positional fields above get in JSON: the second log entry's 3 and 4
    // become `took` and `queued`, and its three flags `repeat`, `moved` and `waited`. The push has
    // no key for its flag.
    EXPECT_EQ(python.out,
              "['tried', 'press', 'idle', 'repeats', 'waits', 'rounds', 'blocked', 'seen', 'log']\n"
              "['swaps', 'evidence', 'checklist', 'criteria', 'tree_hash', 'proven', 'ideas', 'used_ideas', "
              "'answers', 'advisor_consulted', 'unedited_blocks', 'pending_idea', 'push']\n"
              "['12', '18446744073709551615'] {'turn': 2, 'h': 'h2', 'r': 'r2', 'o': 'o2', 'repeat': True, "
              "'moved': True, 'took': 3, 'queued': 4, 'waited': True} {'id': 1, 'text': 'builds', 'verifier': "
              "'command', 'cmd': 'make', 'state': 'verified', 'evidence': 'make ok', 'tree_hash': 'abc123', "
              "'turn': 5} {'kind': 'assume_and_go', 'why': 'move on'}\n")
        << python.err;

    // Going through env finds jq on the PATH. The two filters print one compact line each, and the
    // seen values must still be strings there.
    const quarnel::test::ProgramOutput jq =
        quarnel::test::run_program("/usr/bin/env", {.args = {"jq", "-c", ".goal.trail.seen, .goal.status"}, .stdin_text = line});
    EXPECT_EQ(jq.out, "[\"12\",\"18446744073709551615\"]\n\"stopped\"\n") << jq.err;
}

// An empty trail, an unset check, pr, audit or proof, and an empty reason leave no key behind. The
// counts and limits `turns`, `minutes`, `cents`, `done` and `ran` are written even when they are
// 0.
TEST(GoalRecord, PlainGoalWritesNoTrailAndNoGoalWritesNull)
{
    GoalView goal;
    goal.text = "ship it";
    goal.status = {GoalStatus::Kind::Paused, GoalStopReason{GoalStopReason::Kind::Asked, ""}};
    const std::string line = goal_record_line(session_record_goal(&goal));
    EXPECT_EQ(line, R"({"id":3,"parent":2,"time":1700000000000,"kind":"goal","goal":{"text":"ship it","turns":0,)"
                    R"("minutes":0,"cents":0,"status":"paused","why":"asked","done":0,"ran":0}})");
    // A null pointer means the goal was cleared. It is written as an explicit null, so the line
    // still says that there is no goal from here on.
    const std::string cleared = goal_record_line(session_record_goal(nullptr));
    EXPECT_EQ(cleared, R"({"id":3,"parent":2,"time":1700000000000,"kind":"goal","goal":null})");

    for (const std::string& written : {line, cleared}) {
        const quarnel::test::ProgramOutput python =
            quarnel::test::run_python("import json,sys\nprint(json.loads(sys.stdin.read())['kind'])", written);
        EXPECT_EQ(python.out, "goal\n") << python.err;
    }
    auto record = session_parse_journal_line(cleared);
    ASSERT_TRUE(record);
    auto read = session_record_goal_read(*record);
    ASSERT_TRUE(read && *read);
    // The first two layers hold a value and the innermost is empty: a cleared goal is a successful
    // read, not an error.
    EXPECT_FALSE(**read);
}

// Covers the ways to have no goal without an error: no key, a null, and a text that is absent or
// blank.
TEST(GoalRecord, MissingGoalKeyNullAndBlankTextReadAsNoGoal)
{
    auto record = session_parse_journal_line(R"({"id":1,"kind":"goal"})");
    ASSERT_TRUE(record) << record.error();
    auto read = session_record_goal_read(*record);
    ASSERT_TRUE(read && *read);
    EXPECT_FALSE(**read);

    EXPECT_FALSE(goal_record_value("null"));
    // The text decides: status and turns are present here, but a blank text still makes it no
    // goal.
    EXPECT_FALSE(goal_record_value(R"({"text":"   ","status":"running","turns":4})"));
    // The escape stands in a raw string, so it is the JSON reader that decodes it, into an
    // ideographic space. The blank test therefore runs on the decoded text and knows white space
    // beyond ASCII.
    EXPECT_FALSE(goal_record_value(R"({"text":"\u3000\n","status":"met"})"));
    EXPECT_FALSE(goal_record_value(R"({"status":"running"})"));
    // The text is kept as written, not trimmed.
    EXPECT_EQ(goal_record_value(R"({"text":"  go  "})")->text, "  go  ");

    auto other = session_parse_journal_line(R"({"id":1,"kind":"head"})");
    ASSERT_TRUE(other);
    // For a record of another kind the outermost layer is empty, which differs from a goal record
    // that holds no goal.
    EXPECT_FALSE(session_record_goal_read(*other));
}

// Each case adds its members to a goal that is otherwise just text, and compares the whole status,
// so a reason that should have been dropped also fails.
TEST(GoalRecord, StatusAndReasonWords)
{
    using Kind = GoalStatus::Kind;
    using Why = GoalStopReason::Kind;
    struct Case {
        std::string members;
        GoalStatus expected;
    };
    // Words match with their exact case. An unknown or absent status reads as Paused, and an
    // unknown or absent `why` as Resumed, so `"why":"turns"` alone gives Paused with Turns.
    // Running and Met drop both the why and the reason. Asked drops its reason, Blocked and
    // WaitingExternal keep theirs, and `refused` with a text that is not empty turns into
    // RefusedWith.
    const Case cases[] = {
        {R"("status":"paused")", {Kind::Paused, GoalStopReason{Why::Resumed, ""}}},
        {R"("status":"waiting")", {Kind::Paused, GoalStopReason{Why::Resumed, ""}}},
        {R"("why":"turns")", {Kind::Paused, GoalStopReason{Why::Turns, ""}}},
        {R"("status":"Running")", {Kind::Paused, GoalStopReason{Why::Resumed, ""}}},
        {R"("status":"running","why":"blocked","reason":"x")", {Kind::Running, std::nullopt}},
        {R"("status":"met","why":"error","reason":"x")", {Kind::Met, std::nullopt}},
        {R"("status":"stopped","why":"refused")", {Kind::Stopped, GoalStopReason{Why::Refused, ""}}},
        {R"("status":"stopped","why":"refused","reason":"")", {Kind::Stopped, GoalStopReason{Why::Refused, ""}}},
        {R"("status":"stopped","why":"refused","reason":"no way")",
         {Kind::Stopped, GoalStopReason{Why::RefusedWith, "no way"}}},
        {R"("status":"stopped","why":"asked","reason":"dropped")", {Kind::Stopped, GoalStopReason{Why::Asked, ""}}},
        {R"("status":"paused","why":"waiting_external","reason":"ci")",
         {Kind::Paused, GoalStopReason{Why::WaitingExternal, "ci"}}},
        {R"("status":"paused","why":"blocked","reason":"needs a key")",
         {Kind::Paused, GoalStopReason{Why::Blocked, "needs a key"}}},
        {R"("status":"stopped","why":"Blocked","reason":"x")", {Kind::Stopped, GoalStopReason{Why::Resumed, ""}}},
        {R"("status":"stopped","why":"dollars")", {Kind::Stopped, GoalStopReason{Why::Dollars, ""}}},
    };
    for (const Case& c : cases) {
        const std::optional<GoalView> goal = goal_record_value(R"({"text":"g",)" + c.members + "}");
        ASSERT_TRUE(goal) << c.members;
        EXPECT_EQ(goal->status, c.expected) << c.members;
    }
}

// Out-of-range numbers are brought to the nearest allowed value instead of failing the goal: -5
// turns become 0, and 4294967296 minutes, one more than 32 bits hold, become 4294967295.
TEST(GoalRecord, NumbersAreClampedAndBaseNeedsProof)
{
    const std::optional<GoalView> goal = goal_record_value(
        R"({"ran":-1,"text":"g","turns":-5,"minutes":4294967296,"cents":99999999999,"pr":7,"done":3,"base":"b"})");
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->turns, 0u);
    EXPECT_EQ(goal->minutes, 4294967295u);
    EXPECT_EQ(goal->cents, 4294967295u);
    EXPECT_EQ(goal->pr, 7u);
    EXPECT_EQ(goal->done, 3u);
    EXPECT_EQ(goal->ran, 0u);
    // A `base` without `proof` set to true gives no proof. The lines below show that the order of
    // the two keys does not matter and that `"proof":false` also discards the base.
    EXPECT_FALSE(goal->proof);

    EXPECT_EQ(goal_record_value(R"({"text":"g","proof":true})")->proof, GoalProof{});
    EXPECT_EQ(goal_record_value(R"({"text":"g","base":"b","proof":true})")->proof, GoalProof{"b"});
    EXPECT_FALSE(goal_record_value(R"({"text":"g","base":"b","proof":false})")->proof);
    // This is 2^53 + 1, the first whole number a double cannot hold; reading it through a double
    // would give 9007199254740992.
    EXPECT_EQ(goal_record_value(R"({"text":"g","ran":9007199254740993})")->ran, 9007199254740993u);
    // Unknown keys are skipped whatever they hold; a repeated key keeps its last value.
    const std::optional<GoalView> extra =
        goal_record_value(R"({"future":{"a":[1,{"b":null}]},"text":"first","text":"second","check":""})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->text, "second");
    EXPECT_EQ(extra->check, "");
}

// For the goal's own keys a wrong type is an error, whereas an out-of-range number is clamped. A
// fraction such as 1.5 counts as a wrong type. The last two entries break the JSON itself inside
// the trail, which fails the goal too, since the reader can no longer tell where the trail ends.
TEST(GoalRecord, WrongTypesAndMalformedJsonFailTheValue)
{
    const std::string_view failing[] = {
        R"("goal")",
        "12",
        "",
        R"({"text":5})",
        R"({"text":"g","turns":"5"})",
        R"({"text":"g","turns":1.5})",
        R"({"text":"g","audit":"yes"})",
        R"({"text":"g","status":3})",
        R"({"text":"g","check":null})",
        R"({"text":"g\q"})",
        R"({"text":"g)",
        R"({"text":"g","trail":{"seen":[}})",
        R"({"text":"g","trail":)",
    };
    for (std::string_view value : failing) {
        // A reader carries its position, so each value gets a fresh one.
        json::JsonReader reader(value);
        EXPECT_FALSE(goal_state_read_json(reader)) << value;
    }
}

// These trails are valid JSON of the wrong shape. One bad item discards the whole trail, not just
// the list it stands in, but the goal around it survives with its text, status and turns.
TEST(GoalRecord, TrailThatDoesNotReadBecomesEmpty)
{
    const std::string_view unreadable[] = {
        R"({"seen":[12]})",
        "null",
        "[]",
        R"("trail")",
        R"({"tried":[1]})",
        R"({"tried":{"way":"x"}})",
        R"({"log":[{"turn":"1"}]})",
        R"({"press":"high"})",
        R"({"push":"judged"})",
        R"({"criteria":[{"id":1,"text":"t","turn":"x"}]})",
        R"({"ideas":[null]})",
    };
    for (std::string_view trail : unreadable) {
        const std::optional<GoalView> goal = goal_record_value(
            R"({"text":"keep me","status":"running","turns":3,"trail":)" + std::string(trail) + "}");
        ASSERT_TRUE(goal) << trail;
        EXPECT_EQ(goal->text, "keep me");
        EXPECT_EQ(goal->status.kind, GoalStatus::Kind::Running);
        EXPECT_EQ(goal->turns, 3u);
        EXPECT_EQ(goal->trail, GoalTrail{}) << trail;
        // Read directly, the same trail reports failure; turning that failure into an empty trail
        // is the work of the goal reader.
        EXPECT_FALSE(goal_trail_read_json(trail)) << trail;
    }
}

// The counts are first held to 0 through 255, and some then get a tighter rule: `press` wraps
// modulo 7, so 9 gives 2, while `idle` stops at 6 and `repeats` at 3. `rounds` keeps the plain
// limit of 255.
TEST(GoalRecord, TrailCountsAndSeenValues)
{
    const GoalTrail trail = goal_record_trail(
        R"({"press":9,"idle":10,"waits":-1,"repeats":300,"rounds":300,"unedited_blocks":-4,)"
        R"("seen":["12","+7","-3","","x","18446744073709551616","+","007"]})");
    EXPECT_EQ(trail.press, 2);
    EXPECT_EQ(trail.idle, 6);
    EXPECT_EQ(trail.waits, 0);
    EXPECT_EQ(trail.repeats, 3);
    EXPECT_EQ(trail.rounds, 255);
    EXPECT_EQ(trail.unedited_blocks, 0);
    // Items that do not parse as an unsigned 64-bit number are skipped one by one: the negative,
    // the empty, the letter, the lone plus and 2^64, which is one too large. A leading plus and
    // leading zeros are accepted, and duplicates stay, so "+7" and "007" give 7 twice.
    EXPECT_EQ(trail.seen, (std::vector<uint64_t>{12, 7, 7}));
    // Shows the order of the two steps: 300 is clamped to 255 first, and 255 % 7 is 3. Wrapping
    // 300 directly would give 6.
    EXPECT_EQ(goal_record_trail(R"({"press":300})").press, 255 % 7);

    // Of ten values the last eight remain, so 1 and 2 drop off the front.
    std::string many = R"({"seen":[)";
    for (int i = 1; i <= 10; ++i)
        many += (i > 1 ? "," : "") + std::string("\"") + std::to_string(i) + "\"";
    EXPECT_EQ(goal_record_trail(many + "]}").seen, (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

// The log drops its oldest entries: of 600 the last 500 stay, so the first one left is turn 101.
TEST(GoalRecord, LogKeepsItsLastEntriesAndCutsItsTexts)
{
    std::string log = R"({"log":[)";
    for (int i = 1; i <= 600; ++i)
        log += (i > 1 ? "," : "") + std::string(R"({"turn":)") + std::to_string(i) + "}";
    const GoalTrail trail = goal_record_trail(log + "]}");
    ASSERT_EQ(trail.log.size(), 500u);
    EXPECT_EQ(trail.log.front().turn, 101u);
    EXPECT_EQ(trail.log.back().turn, 600u);

    // 2000 bytes of two-byte characters: the cut stays on a boundary within 1021 bytes.
    std::string outcome;
    // The limit of 1024 bytes less the three of the ellipsis leaves 1021. The two-byte characters
    // start at even offsets, so byte 1021 falls inside one and the cut moves back to 1020.
    for (int i = 0; i < 1000; ++i)
        outcome += "\xC3\xA9";
    // One entry tries several repairs together: negative numbers become 0, white space in `h`
    // collapses, `r` is held to 120 bytes with its ellipsis, and the unknown key `x` is skipped
    // together with its nested value.
    const GoalTrail cut = goal_record_trail(R"({"log":[{"turn":-1,"h":"  a   b  ","r":")" + std::string(130, 'r') +
                                            R"(","o":")" + outcome + R"(","took":5,"queued":-2,"moved":true,"x":[[]]}]})");
    ASSERT_EQ(cut.log.size(), 1u);
    const GoalLogEntry& entry = cut.log[0];
    EXPECT_EQ(entry.turn, 0u);
    EXPECT_EQ(entry.h, "a b");
    EXPECT_EQ(entry.r, std::string(117, 'r') + GOAL_RECORD_ELLIPSIS);
    EXPECT_EQ(entry.o, outcome.substr(0, 1020) + GOAL_RECORD_ELLIPSIS);
    EXPECT_LE(entry.o.size(), 1024u);
    EXPECT_EQ(entry.took, 5u);
    EXPECT_EQ(entry.queued, 0u);
    EXPECT_TRUE(entry.moved);
    EXPECT_FALSE(entry.repeat);

    // Calls the cap directly on a log that is one entry too long. It works in place and removes
    // from the front, so the entry just added, marked with turn 9, must still be the last.
    std::vector<GoalLogEntry> grown(501);
    grown.back().turn = 9;
    goal_log_cap(grown);
    EXPECT_EQ(grown.size(), 500u);
    EXPECT_EQ(grown.back().turn, 9u);
    EXPECT_TRUE(goal_trail_entry_equals(grown.back(), GoalLogEntry{9, "", "", "", 0, 0, false, false, false}));
    EXPECT_FALSE(goal_trail_entry_equals(grown.back(), GoalLogEntry{}));
}

// Of ten ways the last eight stay, which makes w3 the first.
TEST(GoalRecord, TriedWaysKeepTheLastEightAndCutLongWays)
{
    std::string tried = R"({"tried":[)";
    for (int i = 1; i <= 10; ++i)
        tried += (i > 1 ? "," : "") + std::string(R"({"way":"w)") + std::to_string(i) + R"(","turns":)" +
                 std::to_string(i) + "}";
    const GoalTrail trail = goal_record_trail(tried + "]}");
    ASSERT_EQ(trail.tried.size(), 8u);
    EXPECT_EQ(trail.tried.front(), (TriedWay{"w3", 3, ""}));

    // 203 bytes is the longest text that passes unchanged. The second text has 204, and its last
    // character occupies bytes 202 and 203, so a cut at 203 would split it and moves back to 202.
    // The ellipsis is added on top, unlike in the log, where it counts towards the limit.
    const std::string way203(203, 'w');
    const std::string way204 = std::string(202, 'w') + "\xC3\xA9";
    const GoalTrail cut = goal_record_trail(R"({"tried":[{"way":")" + way203 + R"(","end":")" + way204 +
                                            R"(","turns":-3,"note":{}}]})");
    ASSERT_EQ(cut.tried.size(), 1u);
    EXPECT_EQ(cut.tried[0].way, way203);
    EXPECT_EQ(cut.tried[0].end, std::string(202, 'w') + GOAL_RECORD_ELLIPSIS);
    EXPECT_EQ(cut.tried[0].turns, 0u);
}

// Entries with id 0 or an empty text are dropped. Of the 13 that remain the first 12 are kept, so
// id 13 is the last and id 14 is lost; the log and the tried ways keep their last entries instead.
TEST(GoalRecord, CriteriaRules)
{
    std::string criteria = R"({"criteria":[{"id":0,"text":"zero"},{"id":1,"text":""},)"
                           R"({"id":2,"text":"cmd","verifier":"command"},)"
                           R"({"id":3,"text":"run","verifier":"command","cmd":"make","state":"pending"},)"
                           R"({"id":4,"text":"gone","state":"failed","reason":"bad","by_answer":"drop","turn":-2},)"
                           R"({"id":300,"text":"w","verifier":"pr_checks","state":"waived","by_answer":"ok","evidence":"e"},)"
                           R"({"id":6,"text":"v","verifier":"proof","state":"verified","evidence":"e","tree_hash":5,"turn":4},)"
                           R"({"id":7,"text":"s","verifier":"judge","state":"stale","evidence":"e","reason":"r","turn":2})";
    for (int i = 8; i <= 14; ++i)
        criteria += R"(,{"id":)" + std::to_string(i) + R"(,"text":"c)" + std::to_string(i) + R"("})";
    const GoalTrail trail = goal_record_trail(criteria + "]}");
    ASSERT_EQ(trail.criteria.size(), 12u);
    EXPECT_EQ(trail.criteria[0].id, 2);
    // A command verifier without a `cmd` has nothing to run and falls back to the default
    // verifier; the criterion itself stays.
    EXPECT_EQ(trail.criteria[0].verifier, CriterionVerifier{});
    EXPECT_EQ(trail.criteria[0].state, CriterionState{});
    EXPECT_EQ(trail.criteria[1].verifier, (CriterionVerifier{CriterionVerifier::Kind::Command, "make"}));
    // The state decides which texts are read: failed keeps its reason and ignores `by_answer`, and
    // the turn of -2 becomes 0.
    EXPECT_EQ(trail.criteria[2].state, (CriterionState{CriterionState::Kind::Failed, "", std::nullopt, 0, "bad", ""}));
    // The id is clamped to 255, so the 300 in the input is not found under its own number.
    EXPECT_EQ(trail.criteria[3].id, 255);
    EXPECT_EQ(trail.criteria[3].verifier.kind, CriterionVerifier::Kind::PrChecks);
    // Waived keeps the answer and drops the evidence that the input also gave.
    EXPECT_EQ(trail.criteria[3].state, (CriterionState{CriterionState::Kind::Waived, "", std::nullopt, 0, "", "ok"}));
    EXPECT_EQ(trail.criteria[4].verifier.kind, CriterionVerifier::Kind::Proof);
    // A `tree_hash` that is not a string reads as none here and does not cost the trail, in
    // contrast to a `turn` of the wrong type.
    EXPECT_EQ(trail.criteria[4].state, (CriterionState{CriterionState::Kind::Verified, "e", std::nullopt, 4, "", ""}));
    EXPECT_EQ(trail.criteria[5].state, (CriterionState{CriterionState::Kind::Stale, "e", std::nullopt, 2, "", ""}));
    EXPECT_EQ(trail.criteria[11].id, 13);
}

// The lists share the cleaning but not what they store. Ideas keep their own spelling and are
// compared by a normalised key, so the second "cache the parser." is a duplicate; used ideas and
// blocked entries are stored as the key itself, in lower case without the final dot. Answers and
// evidence are trimmed, and checklist items keep their first line.
TEST(GoalRecord, IdeasAndTextListsAreCleanedDedupedAndCapped)
{
    const GoalTrail trail = goal_record_trail(
        R"({"ideas":["N/A.","none","empty","Cache the parser","cache the parser.","***"],)"
        R"("used_ideas":["** Use A Lock.","use a lock","",  "n/a"],)"
        R"("answers":["  yes  ","yes","","no"],)"
        R"("evidence":["  passes  ","   "],)"
        R"("checklist":["first\nsecond","  ","third"],)"
        R"("blocked":["Network Access.","network   access"],)"
        R"("proven":[{"req":"r","evidence":""},{"req":"r2","evidence":"e2","x":1}],)"
        R"("tree_hash":"","pending_idea":"  ** try again  ","advisor_consulted":"yes"})");
    EXPECT_EQ(trail.ideas, std::vector<std::string>{"Cache the parser"});
    EXPECT_EQ(trail.used_ideas, std::vector<std::string>{"use a lock"});
    EXPECT_EQ(trail.answers, (std::vector<std::string>{"yes", "no"}));
    EXPECT_EQ(trail.evidence, std::vector<std::string>{"passes"});
    EXPECT_EQ(trail.checklist, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(trail.blocked, std::vector<std::string>{"network access"});
    // A proven pair needs evidence: the first one has an empty text and is dropped.
    EXPECT_EQ(trail.proven, (std::vector<ProvenPair>{{"r2", "e2"}}));
    EXPECT_FALSE(trail.tree_hash);
    EXPECT_EQ(trail.pending_idea, "try again");
    // A flag of the wrong type reads as false and leaves the rest of the trail intact, while a
    // count of the wrong type, such as a `press` of "high", discards the trail.
    EXPECT_FALSE(trail.advisor_consulted);

    std::string ideas = R"({"ideas":[)";
    // The ideas must differ, or the duplicate check would remove them before the cap is reached.
    // The first 16 of 20 stay.
    for (int i = 1; i <= 20; ++i)
        ideas += (i > 1 ? "," : "") + std::string("\"idea ") + std::to_string(i) + "\"";
    const GoalTrail capped = goal_record_trail(ideas + "]}");
    ASSERT_EQ(capped.ideas.size(), 16u);
    EXPECT_EQ(capped.ideas.back(), "idea 16");

    // Swaps repair their fields one by one: a bad turn becomes 0, a bad `old` becomes none and a
    // bad `approved` false. The new text is the exception; without it the swap is dropped, as the
    // last two show.
    const GoalTrail skipped = goal_record_trail(R"({"tree_hash":7,"pending_idea":["x"],"swaps":[)"
                                                R"({"turn":"x","old":1,"new":"kept","approved":"no"},{"new":""},{"old":"o"}]})");
    EXPECT_FALSE(skipped.tree_hash);
    EXPECT_FALSE(skipped.pending_idea);
    EXPECT_EQ(skipped.swaps, (std::vector<GoalSwap>{{0, std::nullopt, "kept", false}}));
}

// `judged` and `challenge` both read as Judged and differ in the flag. An unknown, differently
// cased or absent kind gives no push; a push that is not an object at all is a worse case and
// empties the trail.
TEST(GoalRecord, PushKinds)
{
    const std::pair<std::string, std::optional<GoalPush>> cases[] = {
        {R"({"kind":"judged","why":"w"})", GoalPush{GoalPush::Kind::Judged, true, "w"}},
        {R"({"kind":"challenge"})", GoalPush{GoalPush::Kind::Judged, false, ""}},
        {R"({"kind":"reroute","why":"r","extra":[1]})", GoalPush{GoalPush::Kind::Reroute, false, "r"}},
        {R"({"kind":"decompose","why":"d"})", GoalPush{GoalPush::Kind::Decompose, false, "d"}},
        {R"({"kind":"Judged","why":"w"})", std::nullopt},
        {R"({"why":"w"})", std::nullopt},
    };
    for (const auto& [push, expected] : cases) {
        const GoalTrail trail = goal_record_trail(R"({"push":)" + push + "}");
        EXPECT_EQ(trail.push, expected) << push;
    }
    // Writes the readable cases back and reads them again. The writer has to choose between
    // `judged` and `challenge` from the flag alone, which a one-way read would not test.
    for (const auto& [push, expected] : cases) {
        if (!expected)
            continue;
        GoalView goal;
        // Without a text the written goal would read back as no goal, and the push could not be
        // checked.
        goal.text = "g";
        goal.trail.push = expected;
        json::JsonWriter w;
        goal_view_write_json(&goal, w);
        EXPECT_EQ(goal_record_value(w.buffer)->trail.push, expected) << w.buffer;
    }
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// Repeats the goal value's rules at the level of a whole line, where a failing goal takes the
// record with it.
TEST(GoalRecordLine, TheLineFailsOnlyWhereTheGoalValueDoes)
{
    // A wrong type for a top-level key fails the line, with the offset in the line.
    auto typed = session_parse_journal_line(R"({"id":1,"kind":"goal","goal":{"text":"g","turns":"5"}})");
    ASSERT_FALSE(typed);
    // Offset 49 is the opening quote of "5", counted from the start of the line. The goal value
    // starts at 29, so an offset counted from there would have been 20.
    EXPECT_EQ(typed.error(), "the session line does not parse: UnexpectedByte at offset 49");
    // The broken bracket stands inside the trail, but it breaks the JSON of the line, so the
    // leniency towards trails does not apply.
    auto malformed = session_parse_journal_line(R"({"id":1,"kind":"goal","goal":{"text":"g","trail":{"log":[}}})");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().rfind("the session line does not parse: ", 0), 0u);
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"goal","goal":"ship"})"));
    // A `goal` key is read wherever it stands, also on a line of another kind.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"head","goal":7})"));

    // An unreadable trail costs only the trail.
    const std::string line = R"({"id":1,"kind":"goal","goal":{"text":"g","status":"running","trail":{"seen":[1]}}})";
    // The trail is valid JSON with a number where a string belongs, so the line parses, the goal
    // keeps its status and the trail reads as empty.
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    auto read = session_record_goal_read(*record);
    ASSERT_TRUE(read && *read && **read);
    EXPECT_EQ((**read)->trail, GoalTrail{});
    EXPECT_EQ((**read)->status.kind, GoalStatus::Kind::Running);
}

} // namespace
} // namespace quarnel::agent
