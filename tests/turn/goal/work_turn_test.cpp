// Weighing a finished goal turn: the answer's marker lines, the evidence text the judge reads
// (the shortened final message, "(none)" without calls, the calls saved before the history was
// folded or replaced), the intermediate turn, the check's verdict and the pending peer.
#include "turn/goal/work_turn.h"

#include "agent/agent_session.h"
#include "agent/memory_recall.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::turn {
namespace {

using MarkerKind = agent::GoalMarker::Kind;

TEST(WorkTurn, TheAnswersGoalLine)
{
    struct Case {
        const char* answer;
        MarkerKind kind;
        const char* reason;
    };
    // HYPOTHESIS and RESULT lines may follow the GOAL line, but free text after it makes the
    // marker Absent. Bold marks, a final full stop and the case of the value are ignored, while
    // the keyword must be in capitals. A block without a reason gets the stock text `no reason
    // given`.
    const Case cases[] = {
        {"Fixed it.\nGOAL: done\nHYPOTHESIS: a\nRESULT: b\n", MarkerKind::Done, ""},
        {"GOAL: Done.", MarkerKind::Done, ""},
        {"**GOAL: blocked - no network**", MarkerKind::Blocked, "no network"},
        {"GOAL: blocked", MarkerKind::Blocked, "no reason given"},
        {"GOAL: BLOCKED: the key is gone", MarkerKind::Blocked, "the key is gone"},
        {"GOAL: progressing", MarkerKind::Absent, ""},
        {"GOAL: done\nand then some words", MarkerKind::Absent, ""},
        {"goal: done", MarkerKind::Absent, ""},
        {"", MarkerKind::Absent, ""},
    };
    for (const Case& c : cases) {
        const agent::GoalMarker marker = goal_answer_marker(c.answer);
        EXPECT_EQ(marker.kind, c.kind) << c.answer;
        EXPECT_EQ(marker.reason, c.reason) << c.answer;
    }
}

TEST(WorkTurn, MarkerLineValues)
{
    struct Case {
        const char* line;
        const char* keyword;
        std::optional<std::string> value;
    };
    // The strip step removes the bullet and the bold marks before the keyword is compared. Here,
    // unlike for GOAL, the keyword's case does not matter. It must end where the word ends, so
    // HYPOTHESISED does not match, and a keyword with nothing after it gives no value. One
    // backtick is taken from each end of a value and those inside stay.
    const Case cases[] = {
        {"- **HYPOTHESIS:** the cache is stale", "HYPOTHESIS", "the cache is stale"},
        {"hypothesis \u2014 lowercase works", "HYPOTHESIS", "lowercase works"},
        {"HYPOTHESISED: no", "HYPOTHESIS", std::nullopt},
        {"HYPOTHESIS:", "HYPOTHESIS", std::nullopt},
        {"RESULT: `make` passed`", "RESULT", "make` passed"},
        {"approach - try the parser", "approach", "try the parser"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marker_line_value(marker_line_strip(c.line), c.keyword), c.value) << c.line;
    // A colon and a dash in a row are both skipped. The bare word gives an empty string; the stock
    // reason seen in the previous test is filled in by the caller.
    EXPECT_EQ(blocked_reason_after_word("blocked: \u2013 waiting"), "waiting");
    EXPECT_EQ(blocked_reason_after_word("blocked"), "");
}

TEST(WorkTurn, TheFinalMessageIsShortenedPastItsLimit)
{
    // A message of exactly 12288 bytes is left whole. One byte more drops 73 bytes, not one,
    // because the note needs room too: 12216 bytes are kept, and the note's 28 bytes (each
    // ellipsis takes three) bring the result to 12244.
    const std::string whole(12288, 'a');
    EXPECT_EQ(final_message_clip(whole), whole);
    const std::string longer(12289, 'a');
    const std::string clipped = final_message_clip(longer);
    EXPECT_NE(clipped.find("\n[\u2026 73 bytes omitted \u2026]\n"), std::string::npos) << clipped.substr(6100, 40);
    EXPECT_LT(clipped.size(), longer.size());
}

// A session over a fresh agent state in a temporary directory (no git: no fingerprint).
struct WorkTurnFixture {
    ::quarnel::test::TempDir dir;
    agent::AgentState agent;
    GoalSession session;
    WorkTurnFixture()
    {
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // The session points at the fixture's own agent, so a copied fixture would still work on
        // the state of the one it was copied from.
        session.agent = &agent;
        session.cwd = dir.path();
        session.check_limit = std::chrono::seconds(30);
        // This message stands at index 0, so a turn that starts on a fresh fixture begins at index
        // 1.
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"the goal"}}});
    }
    // Adds a call as two messages, the assistant's request and a user message with its result.
    // They are tied together by `id`, so each call in one history needs its own.
    void call(const std::string& id, const std::string& name, const std::string& args, const std::string& result)
    {
        agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, name, args}}});
        ai::ToolResultBlock block;
        block.tool_use_id = id;
        block.content = result;
        agent.history.push_back({ai::Role::User, {block}});
    }
    void answer(const std::string& text) { agent.history.push_back({ai::Role::Assistant, {ai::TextBlock{text}}}); }
    // The answer must already be in the history: it is read from there and not passed in.
    std::optional<agent::GoalTurnReport> weigh(const agent::GoalTurnPlan& plan, agent::TurnStartMark mark = {})
    {
        return goal_work_turn(session, plan, mark, {}, {});
    }
};

// A null `check` leaves the plan without one, which differs from an empty command.
agent::GoalTurnPlan work_turn_plan(const char* check, uint32_t turn = 1)
{
    agent::GoalTurnPlan plan;
    plan.text = "the goal";
    if (check)
        plan.check = check;
    plan.turn_number = turn;
    plan.few_vetoes = false;
    return plan;
}

TEST(WorkTurn, TheChecksExitDecidesAPlainTurn)
{
    struct Case {
        const char* check;
        agent::JudgeVerdict verdict;
        const char* reason;
    };
    // The answer has no GOAL line and the turn made no calls, so the exit code alone settles the
    // verdict. The two reasons differ in form: a pass reads `exited 0`, a failure gives the
    // command and then how it ended.
    const Case cases[] = {
        {"true", agent::JudgeVerdict::Met, "`true` exited 0"},
        {"exit 2", agent::JudgeVerdict::NotYet, "`exit 2`: exit 2"},
    };
    for (const Case& c : cases) {
        WorkTurnFixture f;
        f.answer("Tried.\nHYPOTHESIS: x\nRESULT: y");
        const std::optional<agent::GoalTurnReport> report = f.weigh(work_turn_plan(c.check));
        ASSERT_TRUE(report) << c.check;
        EXPECT_EQ(report->verdict, c.verdict) << c.check;
        EXPECT_EQ(report->reason, c.reason);
        EXPECT_EQ(report->hypothesis, "x");
        EXPECT_EQ(report->result, "y");
        EXPECT_EQ(report->calls, 0u);
        EXPECT_FALSE(report->tree_hash) << "no repository, no fingerprint";
    }
}

// On turn 4 a turn with calls and no GOAL: line goes on without its check; on turn 6 it runs.
TEST(WorkTurn, AnIntermediateTurnSkipsItsCheck)
{
    for (const uint32_t turn : {4u, 6u}) {
        WorkTurnFixture f;
        f.call("c1", "bash", R"({"command":"make"})", "exit code 0");
        f.answer("still going");
        agent::GoalTurnPlan plan = work_turn_plan("true", turn);
        // 4 % 3 is 1, so turn 4 is intermediate; 6 % 3 is 0, so turn 6 is weighed in full.
        plan.intermediate = turn % 3 != 0;
        const std::optional<agent::GoalTurnReport> report = f.weigh(plan);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->intermediate, turn == 4);
        EXPECT_EQ(report->reason, turn == 4 ? "intermediate turn \u2014 continuing" : "`true` exited 0");
        // An empty `check_run` is how a skipped check differs from one that ran and failed.
        EXPECT_EQ(report->check_run.has_value(), turn == 6);
    }
}

TEST(WorkTurn, APeerThatAnsweredIsNoLongerPending)
{
    for (const bool answered : {false, true}) {
        WorkTurnFixture f;
        // The name is padded on purpose: the pending peer comes back trimmed, as `ada`, and has to
        // match the sender in the message header below.
        f.call("c1", "send_message", R"({"to":"  ada  ","text":"hi"})", "sent");
        if (answered)
            f.agent.history.push_back({ai::Role::User, {ai::TextBlock{"[quarnel peer message 3 from ada at 12:00]\nhello"}}});
        f.answer("GOAL: blocked waiting for ada");
        // The check would pass, yet the verdict is Impossible: a blocked marker outweighs it,
        // whether or not the peer has answered.
        const std::optional<agent::GoalTurnReport> report = f.weigh(work_turn_plan("true"));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->verdict, agent::JudgeVerdict::Impossible);
        EXPECT_EQ(report->pending_peer, answered ? std::nullopt : std::optional<std::string>("ada"));
    }
}

// The calls the agent loop saved when the history was folded or replaced count with the turn's
// own, their writes mark the turn as changed, and the work turn takes them and ends the capture.
TEST(WorkTurn, TheSavedCallsOfTheTurnCountWithItsOwn)
{
    WorkTurnFixture f;
    // A reference into the agent's own scratch state, so the checks after the weighing see what
    // the work turn did to it.
    agent::GoalTrailCapture& capture = agent::agent_turn_scratch(f.agent).assembly.goal_trail;
    agent::goal_trail_start(capture, f.agent.history.size());
    f.call("c1", "write", R"({"path":"a.txt","content":"x"})", "wrote a.txt");
    f.call("c2", "question", R"({"question":"which one?"})", "The person answered: the left one");
    agent::goal_trail_capture(capture, f.agent.history); // the next request's build
    f.call("c3", "bash", R"({"command":"make test"})", "test result: ok. 3 passed;");
    agent::goal_trail_capture(capture, f.agent.history);
    f.answer("All done.\nGOAL: done");
    // Two captures give two trails for three calls: the first holds c1 and c2, the second only c3,
    // since a capture takes up where the last one stopped.
    ASSERT_EQ(capture.saved_trails.size(), 2u);

    const std::optional<agent::GoalTurnReport> report = f.weigh(work_turn_plan("true"), {1, 0});
    ASSERT_TRUE(report);
    // Nothing was removed from the history, so the three calls are in the saved trails and in the
    // history as well; adding both up would give six.
    EXPECT_EQ(report->calls, 3u) << "each call counted once";
    // No file was written and there is no repository to compare, so the change can only come from
    // the recorded `write` call.
    EXPECT_TRUE(report->changed) << "the saved write counts";
    EXPECT_FALSE(capture.tracking);
    EXPECT_TRUE(capture.saved_trails.empty());
    // The summaries are searched as a whole, so their order is free; what must survive is the
    // person's answer and the command that was run.
    bool question = false, command = false;
    for (const std::string& summary : report->call_summaries) {
        question = question || summary.find("The person answered: the left one") != std::string::npos;
        command = command || summary.find("make test") != std::string::npos;
    }
    EXPECT_TRUE(question && command);
}

// A turn without calls, saved or its own, has no call summaries.
TEST(WorkTurn, ATurnWithoutCallsHasNoSummaries)
{
    WorkTurnFixture f;
    agent::goal_trail_start(agent::agent_turn_scratch(f.agent).assembly.goal_trail, f.agent.history.size());
    f.answer("nothing to do\nGOAL: done");
    // The capture runs over a history whose only new message is the answer, and plain text must
    // not be taken for a call.
    agent::goal_trail_capture(agent::agent_turn_scratch(f.agent).assembly.goal_trail, f.agent.history);
    const std::optional<agent::GoalTurnReport> report = f.weigh(work_turn_plan("true"), {1, 0});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->calls, 0u);
    EXPECT_TRUE(report->call_summaries.empty());
    EXPECT_EQ(report->marker.kind, MarkerKind::Done);
}

} // namespace
} // namespace quarnel::turn
