// The fold threshold per provider, the side requests' clearing figures and the stripped copy of a
// history.
#include "agent/context/history_size.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::agent {
namespace {

// A configured 120000 is treated as the default and adjusted by provider and window. The explicit
// 150000 passes through even above its window of 100000, and 0 keeps folding off.
TEST(FoldThreshold, DefaultIsChosenByProviderAndCappedByTheWindow)
{
    // The window's share only lowers the provider's figure: 60% of 128000 is 76800, but 60% of
    // 1000000 is 600000 and leaves 120000 in place. A window that is unknown or 0 sets no cap. For
    // a window of 1 the share rounds down to 0, which would mean off, so the cap becomes 1.
    struct Case {
        const char* what;
        uint64_t configured;
        bool known;
        uint64_t window;
        const char* provider;
        uint64_t threshold;
    } const CASES[] = {
        {"claude-code takes 70% of its window", 120000, true, 200000, "claude-code", 140000},
        {"others take 60%", 120000, true, 128000, "deepseek", 76800},
        {"a large window leaves the default", 120000, true, 1000000, "deepseek", 120000},
        {"google without a window", 120000, false, 0, "google", 280000},
        {"antigravity with a window of 0", 120000, true, 0, "antigravity", 280000},
        {"claude-code without a window", 120000, false, 500, "claude-code", 200000},
        {"a window of 1 raises the cap to 1", 120000, true, 1, "openai", 1},
        {"an explicit value is used as it is", 150000, true, 100000, "openai", 150000},
        {"off", 0, true, 100000, "google", 0},
        {"the saturating product", 120000, true, std::numeric_limits<uint64_t>::max(), "google", 280000},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(fold_threshold_tokens(c.configured, c.known, c.window, c.provider), c.threshold) << c.what;
}

// Tool names are matched whole: "tasks" does not put "task" in the list. The figure after the
// threshold is a quarter of it, rounded down, so 100001 gives 25000.
TEST(FoldThreshold, SideRequestsClearLikeTheOrdinaryRequest)
{
    const std::vector<ai::OfferedToolRow> plain = {{"read", "", "{}"}, {"tasks", "", "{}"}};
    const std::vector<ai::OfferedToolRow> with_task = {{"read", "", "{}"}, {"task", "", "{}"}};
    EXPECT_FALSE(side_request_fold_settings(0, with_task).has_value());
    const SideFoldSettings expected_plain{{}, 100001, 25000, 3};
    EXPECT_EQ(side_request_fold_settings(100001, plain), expected_plain);
    const SideFoldSettings expected_task{{"task"}, 80000, 20000, 3};
    EXPECT_EQ(side_request_fold_settings(80000, with_task), expected_task);
}

TEST(FoldThreshold, StrippedHistoryKeepsServerTextAsPlainText)
{
    std::vector<ai::ChatMessage> history = {
        {ai::Role::User, {ai::TextBlock{"look it up"}}},
        {ai::Role::Assistant,
         {ai::ThinkingBlock{"plan", "sig", "anthropic"}, ai::RawJsonBlock{"anthropic", "{}", "found it"},
          ai::TextBlock{"answer"}}},
        {ai::Role::Assistant, {ai::ThinkingBlock{"only thought", "", "google"}}},
        // A server block with nothing to show leaves no empty text behind, nor an empty message.
        {ai::Role::Assistant, {ai::RawJsonBlock{"anthropic", R"({"type":"server_tool_use","id":"s"})", ""}}},
        {ai::Role::Assistant, {ai::RawJsonBlock{"anthropic", "{}", ""}, ai::TextBlock{"after"}}},
    };
    // Emptied messages are erased here, so five become three, whereas fold_cleared_calls leaves
    // them in place; indices taken before this call no longer fit. Assistant messages that end up
    // side by side are not merged.
    history_strip_thinking(history);
    const std::vector<ai::ChatMessage> expected = {
        {ai::Role::User, {ai::TextBlock{"look it up"}}},
        {ai::Role::Assistant, {ai::TextBlock{"found it"}, ai::TextBlock{"answer"}}},
        {ai::Role::Assistant, {ai::TextBlock{"after"}}},
    };
    EXPECT_EQ(history, expected);
}

} // namespace
} // namespace quarnel::agent
