// Installing a history and the small step helpers.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/history_size.h"
#include "agent/history_scans.h"
#include "agent/memory_recall.h"
#include "agent/step_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

TEST(StepHelpers, CallsAreRepairedOnInstall)
{
    // The calls cover the cases of the repair: a valid object with spaces around it, an object
    // followed by other text, empty arguments, an array and plain words. Two calls and two results
    // have no id, while `kept` has one on both sides.
    std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"go"}}},
        {Role::Assistant,
         {ai::ToolUseBlock{"", "read", " {\"path\":\"a\"} \n", ""}, ai::ToolUseBlock{"", "bash", "{} trailing", ""},
          ai::ToolUseBlock{"kept", "x", "", ""}, ai::ToolUseBlock{"arr", "x", "[1]", ""},
          ai::ToolUseBlock{"words", "x", "plain words", ""}}},
        {Role::User,
         {ai::ToolResultBlock{"", "a", false}, ai::ToolResultBlock{"", "b", false}, ai::ToolResultBlock{"kept", "c", false}}},
    };
    history_repair_tool_calls(history);
    const auto call = [&](size_t k) { return std::get<ai::ToolUseBlock>(history[1].blocks[k]); };
    // A made id joins the message's index and the call's position, so the first block of message 1
    // becomes `call_1_0`.
    EXPECT_EQ(call(0).id, "call_1_0");
    EXPECT_EQ(call(1).id, "call_1_1");
    // Arguments that already are a JSON object keep every byte, even the outer spaces and the line
    // break.
    EXPECT_EQ(call(0).arguments, " {\"path\":\"a\"} \n");
    EXPECT_EQ(call(1).arguments, "{}");
    // Empty arguments are left empty and not turned into `{}`.
    EXPECT_EQ(call(2).arguments, "");
    // `[1]` is valid JSON but not an object, so it is replaced like the plain words.
    EXPECT_EQ(call(3).arguments, "{}");
    EXPECT_EQ(call(4).arguments, "{}");
    // Results without an id take the made ids in order, first to first and second to second;
    // otherwise they would no longer belong to a call.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(history[2].blocks[0]).tool_use_id, "call_1_0");
    EXPECT_EQ(std::get<ai::ToolResultBlock>(history[2].blocks[1]).tool_use_id, "call_1_1");
}

// Installing repairs the calls and weighs the history in one reading: the weight kept for the
// next request is the repaired history's (a call's arguments that were not JSON weigh as "{}"),
// with its tool results counted.
TEST(StepHelpers, InstallKeepsTheRepairedHistorysSizeEstimate)
{
    AgentState agent;
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    agent_replace_history(agent, {
                                     {Role::User, {ai::TextBlock{"go"}}},
                                     {Role::Assistant,
                                      {ai::TextBlock{"reading"}, ai::ToolUseBlock{"", "read", "not json at all", ""}}},
                                     {Role::User, {ai::ToolResultBlock{"", "the file", false}}},
                                     {Role::Assistant, {ai::TextBlock{"done"}}},
                                 });
    EXPECT_EQ(std::get<ai::ToolUseBlock>(agent.history[1].blocks[1]).arguments, "{}");
    const uint64_t whole = history_size_estimate(agent.history.messages());
    // The terms are the lengths of "go", "reading", "read", "{}", "the file" and "done", 27 in
    // all; ids weigh nothing. Unrepaired, the arguments would weigh 15 instead of 2 and the sum
    // would be 40.
    EXPECT_EQ(whole, 2u + 7u + 4u + 2u + 8u + 4u);
    EXPECT_EQ(history_size_refresh(agent.history, assembly.size_scan), whole);
    EXPECT_EQ(assembly.size_scan.results, 1u);
    agent.history.push_back({Role::User, {ai::TextBlock{"and now"}}});
    // Only the new message is added: "and now" has 7 characters, so 27 becomes 34.
    EXPECT_EQ(history_size_refresh(agent.history, assembly.size_scan), whole + 7u);
    EXPECT_EQ(assembly.size_scan.results, 1u);
}

TEST(StepHelpers, InstallCountsPersonsFoldedAwayAndStartsTheFoldAfresh)
{
    AgentState agent;
    // This makes eight messages, with "ask 0" to "ask 3" at the even indexes 0, 2, 4 and 6.
    for (int i = 0; i < 4; ++i) {
        agent.history.push_back({Role::User, {ai::TextBlock{"ask " + std::to_string(i)}}});
        agent.history.push_back({Role::Assistant, {ai::TextBlock{"answer"}}});
    }
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    // These values stand for the state an earlier fold left behind; the install must clear what
    // refers to positions in the old history.
    assembly.fold.keep_index = 5;
    assembly.fold.marks = {5};
    assembly.fold.session_cleared = 9;
    assembly.cache_break.previous.stable_hash = 1;
    // "ask 0" to "ask 2" went into the summary, which is no message of the person's.
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"summary"}}}, agent.history[6], agent.history[7]});
    // The old history held four messages of the person's and the new one keeps only "ask 3", so
    // three were folded away.
    EXPECT_EQ(assembly.fold.persons_folded_away, 3u);
    EXPECT_EQ(assembly.fold.keep_index, 0u);
    EXPECT_TRUE(assembly.fold.marks.empty());
    // This total belongs to the session, not to one history, so it survives the install.
    EXPECT_EQ(assembly.fold.session_cleared, 9u);
    EXPECT_EQ(assembly.cache_break.verdict, CACHE_VERDICT_NOTHING);
    EXPECT_FALSE(assembly.cache_break.previous.stable_hash.has_value());
    EXPECT_TRUE(assembly.cache.history_rewritten_a);
    // A longer history adds nothing.
    std::vector<ChatMessage> longer = agent.history;
    longer.push_back({Role::User, {ai::TextBlock{"more"}}});
    agent_replace_history(agent, longer);
    EXPECT_EQ(assembly.fold.persons_folded_away, 3u);
    // An installed history's first message is its summary, not the person's: "ask 3" and "more"
    // folded into a new summary count two more, the old summary none.
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"summary again"}}}});
    // The count adds up over installs: 3 from the first fold and 2 from this one.
    EXPECT_EQ(assembly.fold.persons_folded_away, 5u);
}

TEST(StepHelpers, InstallStartsTheToolListUnchanged)
{
    AgentState agent;
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    // Both marks are set as if left over from the old history, so the test fails if the install
    // does not clear them.
    assembly.cache.prefix_changed = true;
    assembly.keep_prefix_mark = true;
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"hi"}}}});
    EXPECT_FALSE(assembly.cache.prefix_changed);
    EXPECT_FALSE(assembly.keep_prefix_mark);
    EXPECT_TRUE(assembly.cache.history_rewritten_a) << "the cache is cold for the new history all the same";
}

TEST(StepHelpers, PersonTextSkipsNotesTodoAndResults)
{
    // A block of spaces adds nothing, not even a separator, to the person's text.
    EXPECT_EQ(person_text_of_message({Role::User, {ai::TextBlock{"fix it"}, ai::TextBlock{"  "}}}), "fix it");
    EXPECT_EQ(person_text_of_message({Role::User, {ai::TextBlock{"<todo>\n- a\n</todo>"}}}), std::nullopt);
    // One tool result disqualifies the whole message, even with ordinary text beside it.
    EXPECT_EQ(person_text_of_message({Role::User, {ai::TextBlock{"x"}, ai::ToolResultBlock{"i", "r", false}}}),
              std::nullopt);
    EXPECT_EQ(person_text_of_message({Role::Assistant, {ai::TextBlock{"x"}}}), std::nullopt);
}

TEST(StepHelpers, InterruptedResultsAndTexts)
{
    const std::vector<std::string> ids = {"a", "b"};
    const std::vector<ai::ToolResultBlock> results = interrupted_tool_results(ids);
    ASSERT_EQ(results.size(), 2u);
    // Each id gets its own result in the order given, marked as an error, so no call is left
    // without an answer.
    EXPECT_EQ(results[1], (ai::ToolResultBlock{"b", "the call was not run: the turn was interrupted", true}));
    EXPECT_EQ(skill_missing_notice("deploy"), "there is no skill `deploy`; `/skills` — the list");
    AgentState agent;
    agent.model = "m";
    agent_turn_scratch(agent).prompt_size = 1500;
    // The prompt size is rounded to thousands: 1500 is shown as 2k.
    EXPECT_NE(silent_twice_notice(agent).find("~2k tokens"), std::string::npos);
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// A memory that recalls two facts for any history: one it had remembered, one new.
class StepHelpersRecallingMemory : public MemoryRecallHooks {
public:
    // Both vectors are changed in place: the note goes to the end of the history being installed,
    // and the recalled items to the caller's list.
    Result<void> recall_for_history(std::vector<ai::ChatMessage>& history, std::vector<RecalledItem>& recalled,
                                    std::span<const RecalledItem> remembered) override
    {
        // The span only points at the caller's items, so they are copied for the test to compare
        // after the install.
        seen_remembered.assign(remembered.begin(), remembered.end());
        history.push_back({ai::Role::User, {ai::TextBlock{"<memory from=\"quarnel\">facts</memory>"}}});
        recalled.push_back({"style", 1, 7});
        recalled.push_back({"fresh", 1, 3});
        return {};
    }
    std::vector<RecalledItem> seen_remembered;
};

// Puts the memory of the build back whatever the test's outcome.
struct StepHelpersMemoryInstall {
    explicit StepHelpersMemoryInstall(std::shared_ptr<MemoryRecallHooks> hooks)
    {
        memory_recall_hooks_install(std::move(hooks));
    }
    // The hooks are shared by the whole process, so a plain base object goes back in even when an
    // assertion ends the test early.
    ~StepHelpersMemoryInstall() { memory_recall_hooks_install(std::make_shared<MemoryRecallHooks>()); }
};

TEST(StepHelpersInstallRecall, TheMemoryRecallsForTheNewHistory)
{
    auto memory = std::make_shared<StepHelpersRecallingMemory>();
    const StepHelpersMemoryInstall installed(memory);
    AgentState agent;
    LoopRunState& run = agent_turn_scratch(agent).run;
    // `style` will be recalled again with other numbers and `old` will not, so the two must end up
    // in different lists.
    run.recalled = {{"style", 1, 9}, {"old", 1, 2}};
    agent_turn_scratch(agent).assembly.memory_notes = {{{1, "old"}, 2, 0, false}};
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"summary"}}}});

    // The old history's recalls were remembered before the memory was asked.
    EXPECT_EQ(memory->seen_remembered, (std::vector<RecalledItem>{{"style", 1, 9}, {"old", 1, 2}}));
    EXPECT_EQ(run.recalled, (std::vector<RecalledItem>{{"style", 1, 7}, {"fresh", 1, 3}}));
    // What was recalled again is no longer only remembered.
    EXPECT_EQ(run.remembered_recalls, (std::vector<RecalledItem>{{"old", 1, 2}}));
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.memory_notes.empty());
    // The summary and the memory's note make two messages; without a recall there would be one.
    ASSERT_EQ(agent.history.size(), 2u);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.goal_trail.mark, 1u);
}

TEST(StepHelpersInstallRecall, WithoutMemoryTheRecallsStayRemembered)
{
    AgentState agent;
    LoopRunState& run = agent_turn_scratch(agent).run;
    // `style` is in both lists with different numbers. Moving the recalls over must not add a
    // second entry, and the one already remembered, with 12, is kept.
    run.recalled = {{"style", 1, 9}};
    run.remembered_recalls = {{"style", 1, 12}};
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"summary"}}}});
    EXPECT_TRUE(run.recalled.empty());
    EXPECT_EQ(run.remembered_recalls, (std::vector<RecalledItem>{{"style", 1, 12}}));
    EXPECT_EQ(agent.history.size(), 1u);
}

// Each installed history is a new generation; the counter stays at its maximum.
TEST(StepHelpersInstallRecall, TheHistoryGenerationRisesAndSaturates)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    const uint64_t before = scratch.history_installs;
    // An empty history counts as an install too.
    agent_replace_history(agent, {});
    EXPECT_EQ(scratch.history_installs, before + 1);
    // At the maximum one more step would wrap to 0, and a new history could then pass for a much
    // older generation.
    scratch.history_installs = std::numeric_limits<uint64_t>::max();
    agent_replace_history(agent, {{Role::User, {ai::TextBlock{"hi"}}}});
    EXPECT_EQ(scratch.history_installs, std::numeric_limits<uint64_t>::max());
}

} // namespace
} // namespace quarnel::agent
