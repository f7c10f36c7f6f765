// Replaying recorded folds on resume and carrying the prompt-cache timing over.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/history_fold.h"
#include "agent/fold_replay.h"
#include "agent/harness_notes.h"
#include "agent/memory_recall.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

std::vector<ChatMessage> replay_history(size_t rounds)
{
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"go"}}}};
    for (size_t i = 0; i < rounds; ++i) {
        const std::string id = "r" + std::to_string(i);
        history.push_back({Role::Assistant, {ai::ThinkingBlock{"t", "", "google"}, ai::TextBlock{"x"},
                                             ai::ToolUseBlock{id, "read", "{\"path\":\"a\"}", ""}}});
        history.push_back({Role::User, {ai::ToolResultBlock{id, std::string(300, 'o'), false}}});
    }
    return history;
}

TEST(FoldReplay, MarksAreClampedAndKeptIncreasing)
{
    AgentState agent;
    agent.account_text = "deepseek";
    agent.history = replay_history(30); // 61 messages
    agent.history.pop_back();           // 60
    const std::vector<uint64_t> marks = {40, 40, 25, 90};
    fold_replay(agent, marks, 0, 0, 1'000'000);
    const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    EXPECT_EQ(assembly.fold.marks, (std::vector<size_t>{40, 60}));
    EXPECT_EQ(assembly.fold.keep_index, 60u);
    // Every result before the last mark is cleared and its call folded away: the first turn's
    // result message keeps only the note.
    ASSERT_EQ(agent.history[2].blocks.size(), 1u);
    EXPECT_TRUE(std::get<ai::TextBlock>(agent.history[2].blocks[0]).text.find("read \xC3\x97" "1 (a)") !=
                std::string::npos);
    EXPECT_EQ(agent.history[1], (ChatMessage{Role::Assistant, {ai::TextBlock{"x"}}}));
    EXPECT_FALSE(assembly.cache.last_request_at.has_value());
}

TEST(FoldReplay, NothingToReplayLeavesTheHistoryAlone)
{
    AgentState agent;
    agent.account_text = "google";
    agent.history = replay_history(4);
    const std::vector<ChatMessage> before = agent.history;
    agent_turn_scratch(agent).assembly.fold.keep_index = 3;
    const std::vector<uint64_t> zeros = {0, 0};
    fold_replay(agent, zeros, 0, 5000, 1'000'000);
    EXPECT_EQ(agent.history, before);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, 3u);
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.last_input_tokens.has_value());
}

TEST(FoldReplay, GoogleThinkingLeavesMessagesWithoutCalls)
{
    AgentState agent;
    agent.account_text = "google/me";
    agent.history = replay_history(4);
    agent.history[1].blocks.pop_back(); // a message without a call keeps no thinking
    std::get<ai::ToolResultBlock>(agent.history[4].blocks[0]).content = "ok"; // too short to clear
    const std::vector<uint64_t> marks = {5};
    fold_replay(agent, marks, 0, 0, 0);
    EXPECT_EQ(agent.history[1], (ChatMessage{Role::Assistant, {ai::TextBlock{"x"}}}));
    EXPECT_TRUE(std::holds_alternative<ai::ThinkingBlock>(agent.history[3].blocks[0]));
}

TEST(FoldReplay, TimingIsKeptWhileTheCacheLives)
{
    const uint64_t now = 2'000'000'000'000;
    struct Case {
        const char* what;
        uint64_t last;
        bool restored;
    } const CASES[] = {
        {"299 s", now - 299'000, true},
        {"exactly 300 s", now - 300'000, true},
        {"300.5 s", now - 300'500, false},
        {"unknown time", 0, false},
    };
    for (const Case& c : CASES) {
        AgentState agent;
        agent.account_text = "deepseek";
        fold_replay(agent, {}, c.last, 7000, now);
        const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
        EXPECT_EQ(assembly.cache.timing_restored, c.restored) << c.what;
        EXPECT_EQ(assembly.last_input_tokens.has_value(), c.restored) << c.what;
        if (c.restored) {
            EXPECT_EQ(assembly.cache.carried_cache_age, std::chrono::milliseconds(now - c.last)) << c.what;
        }
    }
}

// Each provider keeps its cache for its own lifetime: a resume right at it keeps the timing, one
// millisecond later does not.
TEST(FoldReplay, CacheLifetimeByProvider)
{
    const uint64_t now = 2'000'000'000'000;
    struct Case {
        const char* account;
        uint64_t lifetime_s;
    } const CASES[] = {
        {"kimi", 1500},        {"muse/a", 1500},       {"openai/me", 1500}, {"google", 120},
        {"claude-code/x", 3300}, {"antigravity", 600}, {"deepseek/k", 300},  {"groq", 300},
    };
    for (const Case& c : CASES)
        for (const uint64_t extra_ms : {uint64_t{0}, uint64_t{1}}) {
            AgentState agent;
            agent.account_text = c.account;
            fold_replay(agent, {}, now - c.lifetime_s * 1000 - extra_ms, 0, now);
            const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
            EXPECT_EQ(assembly.cache.timing_restored, extra_ms == 0) << c.account << " +" << extra_ms << " ms";
            EXPECT_FALSE(assembly.last_input_tokens.has_value()) << "an unknown input stays unknown";
        }
}

// Recall blocks name their facts as "<memory from="quarnel">scope:key</memory>", results as
// "fact scope:key ...".
class ReplayRecallHooks final : public MemoryRecallHooks {
public:
    Result<std::vector<MemoryKey>> block_keys(std::string_view block) override
    {
        block.remove_prefix(harness_open::MEMORY.size());
        return std::vector<MemoryKey>{key_of(block.substr(0, block.find('<')))};
    }
    Result<std::vector<MemoryKey>> result_keys(std::string_view content, bool is_error) override
    {
        if (is_error || !content.starts_with("fact "))
            return std::vector<MemoryKey>{};
        return std::vector<MemoryKey>{key_of(content.substr(5, content.find(' ', 5) - 5))};
    }
    Result<bool> entry_pinned(const MemoryKey&) override { return false; }

private:
    static MemoryKey key_of(std::string_view text) { return {static_cast<uint8_t>(text[0] - '0'), std::string(text.substr(2))}; }
};

// A fact that only a cleared result named leaves the recalled list once the folds are replayed.
TEST(FoldReplay, RecalledFactsTheFoldedHistoryNoLongerShowsLeave)
{
    const std::shared_ptr<MemoryRecallHooks> before = memory_recall_hooks();
    memory_recall_hooks_install(std::make_shared<ReplayRecallHooks>());
    AgentState agent;
    agent.account_text = "deepseek";
    agent.history = replay_history(12);
    std::get<ai::ToolResultBlock>(agent.history[2].blocks[0]).content = "fact 1:old " + std::string(300, 'o');
    std::get<ai::ToolResultBlock>(agent.history[24].blocks[0]).content = "fact 1:new";
    std::vector<RecalledItem>& recalled = agent_turn_scratch(agent).run.recalled;
    recalled = {{"old", 1, 7}, {"new", 1, 7}};

    const std::vector<uint64_t> none;
    fold_replay(agent, none, 0, 0, 0);
    EXPECT_EQ(recalled.size(), 2u) << "nothing replayed, nothing pruned";

    const std::vector<uint64_t> marks = {10};
    fold_replay(agent, marks, 0, 0, 0);
    EXPECT_EQ(recalled, (std::vector<RecalledItem>{{"new", 1, 7}}));
    memory_recall_hooks_install(before);
}

} // namespace
} // namespace quarnel::agent
