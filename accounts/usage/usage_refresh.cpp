// accounts/usage/usage_refresh.cpp: the usage refresh plan.
#include "accounts/usage/usage_refresh.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

using std::chrono::seconds;

constexpr uint64_t QUIET_AFTER_S = 300;
constexpr uint64_t ACTIVITY_S = 1800;
constexpr uint64_t MONEY_ONLY_MIN_S = 300;
constexpr uint64_t CURRENT_MIN_S = 300;
constexpr uint64_t FORCED_GAP_S = 30;
constexpr uint64_t FORCED_DELAY_S = 2;
constexpr uint64_t BACKOFF_CAP_S = 1800;

// The period after f failures in a row: doubled up to five times, never past the larger of the
// period and half an hour.
uint64_t backed_off(uint64_t period, uint8_t failures)
{
    if (failures == 0)
        return period;
    const uint64_t cap = std::max(period, BACKOFF_CAP_S);
    uint64_t doubled = period;
    for (int i = 0; i < std::min<int>(failures, 5); ++i)
        doubled = doubled > cap ? doubled : doubled * 2;
    return std::min(doubled, cap);
}

uint64_t row_period(const UsageRefreshRow& row, uint64_t p)
{
    uint64_t period = (row.roles & USAGE_ROW_CURRENT) ? p : (row.roles & USAGE_ROW_ROLES) ? 2 * p : 5 * p;
    if (row.money_only)
        period = std::max(period, MONEY_ONLY_MIN_S);
    period = std::max(period, row.min_interval);
    return backed_off(period, row.failures);
}

UsageInstant after(const UsageRefreshRow& row, UsageInstant now, uint64_t period)
{
    return row.started_at ? *row.started_at + seconds(period) : now;
}

void earliest(std::optional<UsageInstant>& best, UsageInstant candidate)
{
    if (!best || candidate < *best)
        best = candidate;
}

uint64_t snapshot_age(uint64_t now_wall_s, uint64_t read_at) { return now_wall_s > read_at ? now_wall_s - read_at : 0; }

} // namespace

uint64_t usage_min_refresh_secs(std::string_view account)
{
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "claude-code" || provider == "agy-cli" ? 120 : 0;
}

UsageRefreshRow& usage_row_for_model(UsageTable& table, std::string_view account)
{
    for (UsageRefreshRow& row : table.refresh_rows)
        if (row.account == account)
            return row;
    UsageRefreshRow row;
    row.account = std::string(account);
    row.min_interval = usage_min_refresh_secs(account);
    table.refresh_rows.push_back(std::move(row));
    return table.refresh_rows.back();
}

UsageRefreshAnswer usage_refresh_request(UsageTable& table, std::string_view account, UsageInstant now,
                                         uint64_t now_wall_s, uint64_t interval_s, bool force)
{
    for (UsageRefreshRow& row : table.refresh_rows) {
        if (row.account == account || !(row.roles & USAGE_ROW_CURRENT))
            continue;
        row.roles &= uint8_t(~USAGE_ROW_CURRENT);
        if (row.forced_at && *row.forced_at > now)
            row.forced_at.reset();
    }
    UsageRefreshRow& row = usage_row_for_model(table, account);
    row.roles |= USAGE_ROW_CURRENT;
    bool fresh = false;
    for (const UsageSnapshot& snapshot : table.snapshots)
        if (snapshot.account == account)
            fresh = snapshot_age(now_wall_s, snapshot.read_at) < std::max({interval_s, row.min_interval, uint64_t{60}});
    if (fresh || !force)
        return fresh ? UsageRefreshAnswer::Fresh : UsageRefreshAnswer::NotFresh;
    if (account.empty() || interval_s == 0)
        return UsageRefreshAnswer::NotFresh;
    row.forced_at = now + seconds(FORCED_DELAY_S);
    return UsageRefreshAnswer::Scheduled;
}

std::optional<UsageRefreshPlan> usage_refresh_plan(const UsageTable& table, UsageInstant now,
                                                   std::optional<uint64_t> interval_setting, bool at_once)
{
    const uint64_t setting = interval_setting.value_or(USAGE_REFRESH_DEFAULT_S);
    if (setting == 0 || (table.quiet_mark && now - *table.quiet_mark >= seconds(QUIET_AFTER_S)))
        return std::nullopt;
    UsageRefreshPlan plan;
    plan.period = setting < 61 ? USAGE_REFRESH_DEFAULT_S : setting;
    plan.last_prompt = table.last_prompt;
    if (table.last_prompt && now <= *table.last_prompt + seconds(plan.period))
        plan.next_round = *table.last_prompt + seconds(plan.period);
    if (at_once) {
        plan.immediate = true;
        return plan;
    }
    if (table.hold && table.quiet_mark)
        plan.skip_current = true;
    if (table.last_input && !(table.hold && !table.quiet_mark))
        plan.horizon = *table.last_input + seconds(ACTIVITY_S);
    return plan;
}

std::optional<UsageInstant> usage_refresh_due(const UsageRefreshRow& row, UsageInstant now,
                                              const UsageRefreshPlan& plan)
{
    if (row.in_flight || row.held)
        return std::nullopt;
    const uint64_t p = plan.period;
    std::optional<UsageInstant> due;
    if (row.roles != 0) {
        const UsageInstant role_due = after(row, now, row_period(row, p));
        if (plan.immediate) {
            earliest(due, role_due);
        } else {
            std::optional<UsageInstant> bound = plan.next_round;
            if ((row.roles & USAGE_ROW_CURRENT) && row.min_interval > p && plan.last_prompt) {
                const UsageInstant longer = *plan.last_prompt + seconds(row.min_interval);
                bound = now <= longer ? std::optional(longer) : std::nullopt;
            }
            if (bound && role_due <= *bound)
                earliest(due, role_due);
        }
        if ((row.roles & USAGE_ROW_CURRENT) && !plan.immediate && !plan.skip_current && plan.horizon) {
            const uint64_t period = backed_off(std::max({p, row.min_interval, CURRENT_MIN_S}), row.failures);
            const UsageInstant current_due = after(row, now, period);
            if (current_due < *plan.horizon && now < *plan.horizon)
                earliest(due, current_due);
        }
    }
    if (row.forced_at) {
        const uint64_t gap = row.failures > 0 ? row_period(row, p) : FORCED_GAP_S;
        earliest(due, std::max(*row.forced_at, after(row, now, gap)));
    }
    return due;
}

uint64_t usage_refresh_period(const UsageRefreshRow& row, const UsageRefreshPlan& plan)
{
    return row_period(row, plan.period);
}

void usage_refresh_started(UsageRefreshRow& row, UsageInstant now)
{
    row.in_flight = true;
    row.started_at = now;
    row.forced_at.reset();
}

void usage_refresh_failed(UsageRefreshRow& row, UsageInstant now)
{
    row.in_flight = false;
    row.failures = std::min<uint8_t>(uint8_t(row.failures + 1), USAGE_ROW_FAILURES_MAX);
    row.started_at = now;
}

void usage_refresh_succeeded(UsageTable& table, UsageSnapshot snapshot, UsageInstant now, uint64_t now_wall_s,
                             uint64_t interval_s)
{
    UsageRefreshRow& row = usage_row_for_model(table, snapshot.account);
    row.in_flight = false;
    const uint64_t age = snapshot_age(now_wall_s, snapshot.read_at);
    if (age <= std::max(interval_s, uint64_t{300})) {
        row.failures = 0;
        row.started_at = now - seconds(age);
        if (age == 0)
            row.forced_at.reset();
        row.money_only = !snapshot.money.empty() && snapshot.windows.empty();
    }
    usage_table_merge_snapshot(table, std::move(snapshot));
}

void usage_refresh_final(UsageRefreshRow& row)
{
    row.in_flight = false;
    row.held = true;
}

void usage_table_prompt_submitted(UsageTable& table, std::string_view account, UsageInstant now)
{
    table.last_prompt = now;
    table.last_input = now;
    if (table.refresh_on_next_prompt && !account.empty())
        usage_row_for_model(table, account).forced_at = now;
    table.refresh_on_next_prompt = false;
}

} // namespace quarnel::accounts
