// Switching an agent between conversations: the parked conversation comes back with its fold
// marks and cache clock, a new key starts fresh after the last fold note, and the listener hears
// every key.
#include "agent/conversation_switch.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"
#include "agent/memory_recall.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Builds a message holding a single text block, enough for these tests: the switch and the
// fold-prefix search are checked on plain text messages, with the role chosen by the caller.
ai::ChatMessage conv_text(ai::Role role, std::string text)
{
    return {role, {ai::TextBlock{std::move(text)}}};
}

// Walks main, pair, main, pair with one agent. The messages travel through the caller, who
// receives the outgoing history and hands it back later, while the marks are parked inside the
// agent under the key being left.
TEST(ConversationSwitch, MainPairMain)
{
    AgentState agent;
    std::vector<std::string> heard;
    // Set before the first switch, since the expected list begins with that switch's "main". The
    // key arrives as a view, so the callback stores its own copy.
    agent_turn_scratch(agent).conversations.on_change = [&](std::string_view key) { heard.emplace_back(key); };

    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    // Held across all later switches and read again after each one, so a switch has to refill this
    // object in place. Replacing it would leave the reference dangling.
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    // Values that differ from a fresh start, so that restored marks can be told from newly made
    // ones.
    assembly.fold.keep_index = 1;
    assembly.fold.previous_keep = 1;
    // A fixed instant instead of the current time, so the restored clock can be compared exactly.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    assembly.cache.last_request_at = at;
    assembly.last_input_tokens = 777;

    const std::vector<ai::ChatMessage> main_history =
        agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    ASSERT_EQ(main_history.size(), 1u);
    // "pair 1" holds no fold note, so the fresh conversation folds nothing: its mark is 0, and the
    // clock and token count left by main are gone.
    EXPECT_EQ(assembly.fold.keep_index, 0u);
    EXPECT_FALSE(assembly.cache.last_request_at);
    EXPECT_FALSE(assembly.last_input_tokens);
    EXPECT_TRUE(assembly.cache_invalidated);
    // Beyond the one-message history on purpose or not, the mark must come back as 5 at the end of
    // the test: restoring does not clamp it to the history's length.
    assembly.fold.keep_index = 5; // the pair conversation's own marks

    const std::vector<ai::ChatMessage> pair_history = agent_conversation_switch(agent, main_history, "main");
    ASSERT_EQ(pair_history.size(), 1u);
    EXPECT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(assembly.fold.keep_index, 1u);
    EXPECT_EQ(assembly.cache.last_request_at, at);
    EXPECT_EQ(assembly.last_input_tokens, 777u);
    // Returning to a parked conversation is announced just like starting a new one, hence the
    // second "main".
    EXPECT_EQ(heard, (std::vector<std::string>{"main", "pair", "main"}));

    // Back to the pair: its parked marks return too.
    agent_conversation_switch(agent, pair_history, "pair");
    EXPECT_EQ(assembly.fold.keep_index, 5u);
}

// The fold prefix is the number of messages up to and including the last complete fold note, and a
// conversation without parked state takes its marks from it.
TEST(ConversationSwitch, FreshStartAfterTheLastFoldNote)
{
    const std::string note = std::string(harness_open::FOLDED_CALLS) + "read a.rs</note>";
    std::vector<ai::ChatMessage> history = {
        conv_text(ai::Role::User, "one"), conv_text(ai::Role::Assistant, note), conv_text(ai::Role::User, "two"),
        conv_text(ai::Role::Assistant, "three"), conv_text(ai::Role::User, note),
        conv_text(ai::Role::Assistant, "four"), conv_text(ai::Role::User, "five")};
    // Seven messages with notes at indexes 1 and 4: the last one gives 4 + 1 = 5, which is 7 - 2.
    // The notes sit in an assistant and a user message, and both roles count.
    EXPECT_EQ(history_folded_prefix(history), history.size() - 2);
    // A note without its closing tag does not count.
    history[4] = conv_text(ai::Role::User, std::string(harness_open::FOLDED_CALLS) + "read a.rs");
    // With the note at index 4 unclosed, the search falls back to the one at index 1, giving 1 + 1
    // = 2.
    EXPECT_EQ(history_folded_prefix(history), 2u);
    // Puts the complete note back, so the switch below sees the prefix of 5 again.
    history[4] = conv_text(ai::Role::User, note);

    AgentState agent;
    agent_conversation_switch(agent, history, "pair");
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, history.size() - 2);
    // Both fold marks start at the same place; a fresh conversation has no earlier fold position
    // of its own.
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.previous_keep, history.size() - 2);
    // The same key again parks nothing and starts afresh.
    agent_turn_scratch(agent).assembly.fold.keep_index = 1;
    // The mark of 1 set above must not survive: the new history has no note, so the result is 0.
    // Nothing is parked by the first switch either, because the agent had no key to park under.
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "x")}, "pair");
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, 0u);
    EXPECT_TRUE(agent_turn_scratch(agent).conversations.parked.empty());
}

// Two effort values with different lifetimes: the announced one in the observations belongs to the
// conversation, while the pending one in the run's turn record has to pass through the switch
// untouched.
TEST(ConversationSwitch, AnAnnouncedEffortChangeStaysBehindAndThePersonsChoiceWaits)
{
    AgentState agent;
    agent.observations.switches.config_update_choice = static_cast<uint8_t>(ai::EffortLevel::Max);
    // The turn record lives in the same run state as the recalled and delivered lists, which a
    // switch does swap, so clearing the whole run state would lose this choice.
    agent_turn_scratch(agent).run.turn_record.pending_effort = PendingEffort{"high", ai::EffortLevel::High, true};
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_EQ(agent.observations.switches.config_update_choice, 6);
    // The person's own choice is applied at the next run's opening, in whichever conversation.
    ASSERT_TRUE(agent_turn_scratch(agent).run.turn_record.pending_effort);
    EXPECT_EQ(agent_turn_scratch(agent).run.turn_record.pending_effort->level, ai::EffortLevel::High);
}

// The first two switches start fresh conversations and the last two bring back parked ones; the
// flag has to be right on both paths.
TEST(ConversationSwitch, ThePlainPromptFlagFlipsAndComesBackWithItsConversation)
{
    AgentState agent;
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    EXPECT_FALSE(assembly.overlay.persona_suppressed);
    // The session's own conversation has no key; the pair conversation carries the plain prompt.
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_TRUE(assembly.overlay.persona_suppressed);
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    EXPECT_FALSE(assembly.overlay.persona_suppressed);
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_TRUE(assembly.overlay.persona_suppressed) << "restored with the pair conversation";
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    EXPECT_FALSE(assembly.overlay.persona_suppressed) << "restored with the main conversation";
}

// The per-conversation state is spread over the request assembly and the run state, so the switch
// must park, clear and restore parts of both. A field missed in one of them would leak into the
// other conversation.
TEST(ConversationSwitch, UnreportedCacheMarksAndMemoryListsStayWithTheirConversation)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    // Gives the conversation its key first, so that the values set below are parked under "main".
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    assembly.history_cleared = true;
    assembly.cleared_items = {"read a.rs"};
    assembly.pending_cache_report = std::array<uint64_t, 2>{1, 2};
    assembly.request_fingerprint = 99;
    // A fresh start sets this flag to true. Clearing it here shows that the later return restores
    // the parked false instead of invalidating the cache on each switch.
    assembly.cache_invalidated = false;
    scratch.run.recalled = {{"fact", 0, 3}};
    scratch.run.delivered = {{"note", 1, {}}};
    assembly.memory_notes = {MemoryNote{{0, "fact"}, 3, 0, false}};

    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_FALSE(assembly.history_cleared);
    EXPECT_TRUE(assembly.cleared_items.empty());
    EXPECT_FALSE(assembly.pending_cache_report);
    EXPECT_FALSE(assembly.request_fingerprint);
    EXPECT_TRUE(scratch.run.recalled.empty());
    EXPECT_TRUE(scratch.run.delivered.empty());
    EXPECT_TRUE(assembly.memory_notes.empty());
    EXPECT_TRUE(assembly.cache_invalidated);
    EXPECT_FALSE(assembly.cache.prefix_changed) << "a fresh conversation starts with no tool-list change";
    // Gives the pair a different list, so the check after the return also catches the pair's
    // entries spilling into main.
    assembly.cleared_items = {"bash ls"}; // the pair conversation's own

    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    EXPECT_TRUE(assembly.history_cleared);
    EXPECT_EQ(assembly.cleared_items, std::vector<std::string>{"read a.rs"});
    EXPECT_EQ(assembly.pending_cache_report, (std::array<uint64_t, 2>{1, 2}));
    EXPECT_EQ(assembly.request_fingerprint, 99u);
    EXPECT_FALSE(assembly.cache_invalidated);
    EXPECT_EQ(scratch.run.recalled.size(), 1u);
    EXPECT_EQ(scratch.run.delivered.size(), 1u);
    EXPECT_EQ(assembly.memory_notes.size(), 1u);
}

// Records the histories the memory service is asked to recall into.
class ConvRecallHooks final : public MemoryRecallHooks {
public:
    // Stands in for the memory service with two visible effects: each remembered item is copied to
    // the recalled list unfiltered, and one message is appended to the history.
    Result<void> recall_for_history(std::vector<ai::ChatMessage>& history, std::vector<RecalledItem>& recalled,
                                    std::span<const RecalledItem> remembered) override
    {
        ++calls;
        for (const RecalledItem& item : remembered)
            recalled.push_back(item);
        history.push_back(conv_text(ai::Role::User, "<memory from=\"quarnel\">facts</memory>"));
        return {};
    }
    int calls = 0;
};

// Remembered recalls belong to the agent and outlive a switch: they are set once, before main, and
// still reach the pair conversation two switches later.
TEST(ConversationSwitch, AFreshConversationGetsTheRememberedFactsAgain)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.run.remembered_recalls = {{"fact", 0, 5}};
    // Without the memory service nothing is injected and nothing fails.
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    EXPECT_EQ(agent.history.size(), 1u);

    auto hooks = std::make_shared<ConvRecallHooks>();
    // The installation takes no agent, so it is shared state that reaches beyond this test's agent
    // until it is replaced.
    memory_recall_hooks_install(hooks);
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_EQ(hooks->calls, 1);
    // The pair's own message plus the one the hook appended, which shows that the hook worked on
    // the history the agent now uses.
    EXPECT_EQ(agent.history.size(), 2u);
    EXPECT_EQ(scratch.run.recalled, (std::vector<RecalledItem>{{"fact", 0, 5}}));
    // A parked conversation comes back as it was: nothing is recalled into it.
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    EXPECT_EQ(hooks->calls, 1);
    // Uninstalls the hook, so tests that run later in this process start without a memory service.
    memory_recall_hooks_install(nullptr);
}

} // namespace
} // namespace quarnel::agent
