// When the accounts' usage is read again: the plan from the session's activity, each row's due
// time by its roles, failures and forced readings, and the bookkeeping around a reading.
#include "accounts/usage/usage_refresh.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

using std::chrono::seconds;

// Follows a reading's schedule from the session's activity to a single row. usage_refresh_plan
// turns the table and the setting into a plan, and usage_refresh_due applies that plan to a row to
// give a due time or nothing. A plan is a result taken at one moment, so tests build a new one
// when the activity or the time changes. Time is passed in throughout, and this base lies far
// enough from the clock's start for subtraction.
const UsageInstant T0 = UsageInstant{} + std::chrono::hours(1000);

UsageRefreshRow row_of(std::string account, uint8_t roles)
{
    // The minimum interval comes from the account's name, so the name chosen in a test affects its
    // due times. started_at stays unset, meaning never read.
    UsageRefreshRow row;
    row.account = std::move(account);
    row.roles = roles;
    row.min_interval = usage_min_refresh_secs(row.account);
    return row;
}

TEST(UsageRefresh, PlanFollowsTheSettingAndTheSessionsActivity)
{
    UsageTable table;
    // A setting of 0 turns refreshing off. Below, 30 is raised to 60, an unset value also gives
    // 60, and 90 is kept.
    EXPECT_EQ(usage_refresh_plan(table, T0, 0, false), std::nullopt);
    EXPECT_EQ(usage_refresh_plan(table, T0, 30, false)->period, 60u);
    EXPECT_EQ(usage_refresh_plan(table, T0, std::nullopt, false)->period, 60u);
    EXPECT_EQ(usage_refresh_plan(table, T0, 90, false)->period, 90u);
    // Quiet for 300 seconds with no prompt or input recorded: there is no plan at all.
    table.quiet_mark = T0 - seconds(300);
    EXPECT_EQ(usage_refresh_plan(table, T0, 60, false), std::nullopt);
    table.quiet_mark = T0 - seconds(10);
    table.last_prompt = T0 - seconds(20);
    table.last_input = T0 - seconds(5);
    const UsageRefreshPlan plan = *usage_refresh_plan(table, T0, 60, false);
    // The round is counted from the last prompt, not from now: 20 seconds ago plus the 60-second
    // period leaves 40.
    EXPECT_EQ(plan.next_round, T0 + seconds(40));
    // The input 5 seconds ago is the latest activity, so the 1800 seconds run from there.
    EXPECT_EQ(plan.horizon, T0 - seconds(5) + seconds(1800));
    EXPECT_FALSE(plan.skip_current);
    table.hold = true;
    EXPECT_TRUE(usage_refresh_plan(table, T0, 60, false)->skip_current);
    table.quiet_mark.reset();
    // The horizon needs the quiet mark; the recorded input alone does not give one.
    EXPECT_EQ(usage_refresh_plan(table, T0, 60, false)->horizon, std::nullopt);
    EXPECT_TRUE(usage_refresh_plan(table, T0, 60, true)->immediate);
}

TEST(UsageRefresh, TheCurrentClaudeCodeAccountWhileThePersonIsActive)
{
    UsageTable table;
    table.last_input = T0;
    const UsageRefreshPlan plan = *usage_refresh_plan(table, T0, 60, false);
    UsageRefreshRow row = row_of("claude-code/work", USAGE_ROW_CURRENT);
    EXPECT_EQ(usage_refresh_due(row, T0, plan), T0); // never read: now
    row.started_at = T0;
    // The wait is 300 seconds, not the plan's 60, so the longer interval for this account wins.
    EXPECT_EQ(usage_refresh_due(row, T0, plan), T0 + seconds(300));
    row.failures = 3;
    UsageTable typing;
    // Newer input is needed for the next check. With input at T0 only, nothing is due at T0 +
    // 1800, as the end of this test shows.
    typing.last_input = T0 + seconds(100); // the person is still at work
    const UsageRefreshPlan later = *usage_refresh_plan(typing, T0 + seconds(100), 60, false);
    // Three failures stretch the wait from 300 to 1800 seconds, still counted from the last start.
    EXPECT_EQ(usage_refresh_due(row, T0 + seconds(100), later), T0 + seconds(1800));
    // Past the activity horizon nothing is due.
    row.failures = 0;
    EXPECT_EQ(usage_refresh_due(row, T0 + seconds(1800), plan), std::nullopt);
}

TEST(UsageRefresh, RoleAccountsOnlyInsideAPromptsRound)
{
    UsageTable table;
    table.last_prompt = T0;
    UsageRefreshRow checker = row_of("openai/check", 0x04);
    checker.started_at = T0 - seconds(100);
    const UsageRefreshPlan inside = *usage_refresh_plan(table, T0 + seconds(10), 60, false);
    // Due 120 seconds after the start, T0 - 100 + 120 = T0 + 20, which lies within the round of T0
    // to T0 + 60.
    EXPECT_EQ(usage_refresh_due(checker, T0 + seconds(10), inside), T0 + seconds(20));
    checker.started_at = T0 - seconds(50);
    // The same 120 seconds from T0 - 50 give T0 + 70, past the end of the round.
    EXPECT_EQ(usage_refresh_due(checker, T0 + seconds(10), inside), std::nullopt); // due after the round
    const UsageRefreshPlan later = *usage_refresh_plan(table, T0 + seconds(61), 60, false);
    checker.started_at = T0 - seconds(100);
    // The due time would again be T0 + 20, but at T0 + 61 the prompt's round is over.
    EXPECT_EQ(usage_refresh_due(checker, T0 + seconds(61), later), std::nullopt);
    // In immediate mode the period alone decides.
    const UsageRefreshPlan now = *usage_refresh_plan(table, T0 + seconds(61), 60, true);
    // The result may lie before the current time, which simply means the reading is overdue.
    EXPECT_EQ(usage_refresh_due(checker, T0 + seconds(61), now), T0 + seconds(20));
}

TEST(UsageRefresh, ForcedReadingsAndRowsWithoutRoles)
{
    UsageTable table;
    const UsageRefreshPlan plan = *usage_refresh_plan(table, T0, 60, false);
    UsageRefreshRow other = row_of("deepseek", 0);
    EXPECT_EQ(usage_refresh_due(other, T0, plan), std::nullopt); // never forced: never read
    other.started_at = T0 - seconds(10);
    other.forced_at = T0;
    EXPECT_EQ(usage_refresh_due(other, T0, plan), T0 + seconds(20)); // 30 s after the last reading
    other.in_flight = true;
    // A reading under way blocks another, even for a forced row.
    EXPECT_EQ(usage_refresh_due(other, T0, plan), std::nullopt);
}

TEST(UsageRefresh, RequestsAndBookkeeping)
{
    UsageTable table;
    // The row is created on first use and handed back by reference, so what is set here is what
    // later lookups see.
    usage_row_for_model(table, "a").roles = USAGE_ROW_CURRENT;
    usage_row_for_model(table, "a").forced_at = T0 + seconds(5);
    EXPECT_EQ(usage_refresh_request(table, "b", T0, 1000, 60, false), UsageRefreshAnswer::NotFresh);
    // A request for "b" moves the current role away from "a" and cancels its forced reading, even
    // when the answer is NotFresh.
    EXPECT_EQ(table.refresh_rows[0].roles, 0);
    EXPECT_EQ(table.refresh_rows[0].forced_at, std::nullopt);
    EXPECT_EQ(usage_refresh_request(table, "b", T0, 1000, 60, true), UsageRefreshAnswer::Scheduled);
    // The forced reading is set two seconds ahead instead of at once.
    EXPECT_EQ(usage_row_for_model(table, "b").forced_at, T0 + seconds(2));
    // A period of 0 switches refreshing off, so the last argument cannot schedule anything.
    EXPECT_EQ(usage_refresh_request(table, "b", T0, 1000, 0, true), UsageRefreshAnswer::NotFresh);

    UsageRefreshRow& b = usage_row_for_model(table, "b");
    usage_refresh_started(b, T0);
    EXPECT_TRUE(b.in_flight);
    EXPECT_EQ(b.forced_at, std::nullopt);
    // Ten failures in a row show that the counter stops at its maximum.
    for (int i = 0; i < 10; ++i)
        usage_refresh_failed(usage_row_for_model(table, "b"), T0);
    EXPECT_EQ(usage_row_for_model(table, "b").failures, USAGE_ROW_FAILURES_MAX);

    UsageSnapshot snapshot;
    snapshot.account = "b";
    snapshot.read_at = 990;
    snapshot.money = "1.00 USD left";
    usage_refresh_succeeded(table, snapshot, T0, 1000, 60);
    const UsageRefreshRow& done = usage_row_for_model(table, "b");
    EXPECT_EQ(done.failures, 0);
    // The snapshot's age decides, not the moment it arrived: read at 990 with the clock at 1000,
    // so the start is put 10 seconds before T0.
    EXPECT_EQ(done.started_at, T0 - seconds(10));
    // The snapshot names a sum but has no windows.
    EXPECT_TRUE(done.money_only);
    EXPECT_EQ(usage_refresh_request(table, "b", T0, 1000, 60, true), UsageRefreshAnswer::Fresh);

    table.refresh_on_next_prompt = true;
    usage_table_prompt_submitted(table, "b", T0 + seconds(7));
    // A prompt forces the reading at its own time, without the two-second delay, and uses up the
    // flag.
    EXPECT_EQ(usage_row_for_model(table, "b").forced_at, T0 + seconds(7));
    EXPECT_FALSE(table.refresh_on_next_prompt);
    EXPECT_EQ(table.last_input, T0 + seconds(7));
    usage_refresh_final(usage_row_for_model(table, "b"));
    EXPECT_TRUE(usage_row_for_model(table, "b").held);
    EXPECT_EQ(usage_min_refresh_secs("agy-cli/x"), 120u);
    // The name begins like claude-code but is a different account, so it must not get that
    // interval.
    EXPECT_EQ(usage_min_refresh_secs("claude-codex"), 0u);
}

} // namespace
} // namespace quarnel::accounts
