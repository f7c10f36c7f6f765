// Claude Code's plan windows from stream members, the process-wide table built from usage
// snapshots, and the fold of a stream window into the usage table.
#include "accounts/usage/claude_plan_windows.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

ClaudePlanWindow plan_window(uint32_t period, std::string_view scope, uint16_t utilization, int64_t resets_at)
{
    ClaudePlanWindows one;
    std::string object = R"({"utilization":)" + std::to_string(utilization / 1000.0) +
                         R"(,"resetsAt":)" + std::to_string(resets_at) + "}";
    std::string name = period == CLAUDE_FIVE_HOURS ? "five_hour" : "seven_day";
    if (!scope.empty())
        name += "_" + std::string(scope);
    claude_plan_window_add(one, name, object, "");
    EXPECT_EQ(one.count, 1);
    return one.windows[0];
}

TEST(ClaudePlanWindows, StreamMembersBecomeWindows)
{
    struct Case {
        std::string name;
        std::string object;
        std::string overage;
        bool added;
        uint32_t period = 0;
        std::string scope;
        uint16_t permille = 0;
        int64_t resets_at = 0;
    };
    const Case cases[] = {
        {"seven_day_opus", R"({"utilization":0.4567,"resetsAt":1700})", "", true, CLAUDE_SEVEN_DAYS, "opus", 457, 1700},
        {"five_hour", R"({"status":"rejected"})", "", true, CLAUDE_FIVE_HOURS, "", 1000, 0},
        {"five_hour", R"({"status":"allowed"})", "", false},
        {"five_hour", R"({"utilization":1.7,"resetsAt":0})", "", true, CLAUDE_FIVE_HOURS, "", 1000, 0},
        {"seven_day", R"({"utilization":-1,"resetsAt":"soon"})", "", true, CLAUDE_SEVEN_DAYS, "", 0, 0},
        {"seven_day_overage_included", R"({"utilization":0.5})", "", false},
        {"seven_day_overage_included", R"({"utilization":0.5})", "Sonnet", true, CLAUDE_SEVEN_DAYS, "sonnet", 500},
        {"seven_day_abcdefghijklmno", R"({"utilization":0.5})", "", false}, // 15 characters
        {"seven_day_op.us", R"({"utilization":0.5})", "", false},
        {"seven_day_", R"({"utilization":0.5})", "", false},
        {"seven_dayx", R"({"utilization":0.5})", "", false},
        {"one_hour", R"({"utilization":0.5})", "", false},
    };
    for (const Case& c : cases) {
        ClaudePlanWindows windows;
        claude_plan_window_add(windows, c.name, c.object, c.overage);
        ASSERT_EQ(windows.count, c.added ? 1 : 0) << c.name << " " << c.object;
        if (!c.added)
            continue;
        EXPECT_EQ(windows.windows[0].period, c.period) << c.name;
        EXPECT_EQ(windows.windows[0].scope_text(), c.scope) << c.name;
        EXPECT_EQ(windows.windows[0].utilization, c.permille) << c.name;
        EXPECT_EQ(windows.windows[0].resets_at, c.resets_at) << c.name;
    }

    ClaudePlanWindows full;
    claude_plan_window_add(full, "five_hour", R"({"utilization":0.1})", "");
    claude_plan_window_add(full, "five_hour", R"({"utilization":0.9})", ""); // the first one stays
    for (const char* name : {"seven_day", "seven_day_opus", "seven_day_sonnet", "seven_day_haiku", "seven_day_fable",
                             "seven_day_mythos"})
        claude_plan_window_add(full, name, R"({"utilization":0.2})", "");
    EXPECT_EQ(full.count, CLAUDE_PLAN_WINDOWS_MAX);
    EXPECT_EQ(full.windows[0].utilization, 100);
    EXPECT_EQ(full.windows[5].scope_text(), "fable");
}

TEST(ClaudePlanWindows, TheBindingWindowIsTheFullest)
{
    ClaudeBindingWindow binding;
    claude_binding_window_note(binding, R"({"resetsAt":5})", CLAUDE_FIVE_HOURS);
    EXPECT_EQ(binding.state, ClaudeBindingWindow::State::Empty);
    claude_binding_window_note(binding, R"({"utilization":0.5,"resetsAt":5})", CLAUDE_FIVE_HOURS);
    claude_binding_window_note(binding, R"({"utilization":0.5,"resetsAt":9})", CLAUDE_SEVEN_DAYS);
    EXPECT_EQ(binding, (ClaudeBindingWindow{ClaudeBindingWindow::State::WithReset, 5, 0.5, CLAUDE_FIVE_HOURS}));
    claude_binding_window_note(binding, R"({"utilization":0.75})", CLAUDE_SEVEN_DAYS);
    EXPECT_EQ(binding, (ClaudeBindingWindow{ClaudeBindingWindow::State::WithoutReset, 0, 0.75, CLAUDE_SEVEN_DAYS}));
}

UsageWindow usage_window(std::string label, uint64_t reset_at = 0, uint32_t utilization = 0)
{
    UsageWindow window;
    window.label = std::move(label);
    window.has_reset = reset_at != 0;
    window.reset_at = reset_at;
    window.utilization = utilization;
    return window;
}

TEST(ClaudePlanWindows, PublishingKeepsTheFamilyWindowsOfClaudeCodeAccounts)
{
    claude_plan_windows_publish("claude-code/work", {usage_window("5h"), usage_window("7d"),
                                                     usage_window("7d Opus", 900, 800), usage_window("7d All models")});
    const std::optional<ClaudePlanWindows> stored = claude_plan_windows_get("claude-code/work");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->count, 1);
    EXPECT_EQ(stored->windows[0].scope_text(), "opus");
    EXPECT_EQ(stored->windows[0].utilization, 0);
    EXPECT_EQ(stored->windows[0].resets_at, 900);
    EXPECT_EQ(stored->windows[0].period, CLAUDE_SEVEN_DAYS);
    EXPECT_FALSE(stored->did_not_fit);

    claude_plan_windows_publish("claude-code", {usage_window("7d Sonnet 4.5"), usage_window("7d Sonnet 4")});
    EXPECT_TRUE(claude_plan_windows_get("claude-code")->did_not_fit);
    EXPECT_EQ(claude_plan_windows_get("claude-code")->windows[0].scope_text(), "sonnet_4");

    claude_plan_windows_publish("claude-codex", {usage_window("7d Opus")});
    EXPECT_FALSE(claude_plan_windows_get("claude-codex"));

    // A merged snapshot publishes its windows.
    UsageTable table;
    UsageSnapshot snapshot;
    snapshot.account = "claude-code/home";
    snapshot.windows = {usage_window("7d Haiku")};
    usage_table_merge_snapshot(table, snapshot);
    EXPECT_EQ(claude_plan_windows_get("claude-code/home")->windows[0].scope_text(), "haiku");
}

TEST(ClaudePlanWindows, AStreamWindowFoldsIntoTheSnapshot)
{
    std::vector<UsageSnapshot> snapshots;
    usage_table_add_claude_window(snapshots, "claude-code", plan_window(CLAUDE_SEVEN_DAYS, "opus", 400, 5000), 100);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].read_at, 100u);
    EXPECT_EQ(snapshots[0].windows, (std::vector<UsageWindow>{usage_window("7d Opus", 5000, 400)}));

    snapshots[0].windows.push_back(usage_window("FIVE_HOUR", 300, 10));
    snapshots[0].windows.back().kind = UsageWindowKind::K;
    usage_table_add_claude_window(snapshots, "claude-code", plan_window(CLAUDE_FIVE_HOURS, "", 700, 0), 200);
    ASSERT_EQ(snapshots[0].windows.size(), 2u);
    EXPECT_EQ(snapshots[0].windows[1].label, "FIVE_HOUR");
    EXPECT_EQ(snapshots[0].windows[1].utilization, 700u);
    EXPECT_EQ(snapshots[0].windows[1].kind, UsageWindowKind::W);
    EXPECT_TRUE(snapshots[0].windows[1].has_reset); // the old reset (300) is still ahead
    EXPECT_EQ(snapshots[0].read_at, 200u);

    usage_table_add_claude_window(snapshots, "claude-code", plan_window(CLAUDE_SEVEN_DAYS, "opus", 500, 0), 6000);
    EXPECT_EQ(snapshots[0].windows[0].utilization, 500u);
    EXPECT_FALSE(snapshots[0].windows[0].has_reset); // the old reset has passed
    usage_table_add_claude_window(snapshots, "", plan_window(CLAUDE_SEVEN_DAYS, "", 1, 0), 1);
    EXPECT_EQ(snapshots.size(), 1u);
}

} // namespace
} // namespace quarnel::accounts
