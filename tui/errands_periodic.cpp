// tui/errands_periodic.cpp: the periodic errand tick and the usage table's timing.
#include "tui/errands_periodic.h"

#include <algorithm>

#include "text/white_space.h"

namespace quarnel::tui {

namespace {

using std::chrono::seconds;

uint64_t refresh_setting(const app::AppState& state)
{
    return state.settings.usage_refresh.value_or(USAGE_REFRESH_DEFAULT_S);
}

// The role's account: the text after the first "@" of its model reference, trimmed, when that is
// not empty and not the current account.
std::optional<std::string> role_account(const std::optional<std::string>& setting, std::string_view current)
{
    if (!setting)
        return std::nullopt;
    const size_t at = setting->find('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view account = text::trim_ascii_white_space(std::string_view(*setting).substr(at + 1));
    if (account.empty() || account == current)
        return std::nullopt;
    return std::string(account);
}

void role_mark(std::vector<app::UsageRow>& rows, uint8_t bit, const std::optional<std::string>& account)
{
    for (app::UsageRow& row : rows)
        if (!account || row.account != *account)
            row.roles &= uint8_t(~bit);
    if (account)
        usage_row_for(rows, *account).roles |= bit;
}

void role_marks(app::AppState& state)
{
    const state::Settings& settings = state.settings;
    app::ErrandUiState& errands = state.errands;
    // The session's own account is the row the session bit marks.
    role_mark(errands.usage_rows, app::USAGE_ROLE_SESSION,
              state.current_account.empty() ? std::nullopt : std::optional(state.current_account));
    const std::pair<uint8_t, const std::optional<std::string>*> roles[] = {
        {app::USAGE_ROLE_ADVISOR, &settings.advisor},
        {app::USAGE_ROLE_CHECKER, &settings.checker},
        {app::USAGE_ROLE_SUGGESTIONS, &settings.suggestions},
        {app::USAGE_ROLE_JUDGE, &settings.judge},
    };
    for (const auto& [bit, setting] : roles) {
        std::optional<std::string> account;
        if (errands.roles_enabled & bit)
            account = role_account(*setting, state.current_account);
        role_mark(errands.usage_rows, bit, account);
    }
}

bool special_provider(std::string_view account)
{
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "codex" || provider == "openai" || provider == "anthropic" || provider == "claude-code";
}

session::AppEvent usage_event(std::string account, accounts::UsageOutcome outcome)
{
    Result<std::string> result = outcome.status == 0 ? Result<std::string>(std::move(outcome.text))
                                                     : std::unexpected(Error(ErrorKind::Io, std::move(outcome.text)));
    return errand_text_event(ErrandKind::UsageQuery, std::move(account), std::move(result));
}

void special_record_keep(app::AppState& state, ErrandRegistry& registry)
{
    std::optional<SpecialUsageRecord>& record = registry.last_special;
    if (record && (record->job.expired() || record->account != state.current_account ||
                   record->model != state.current_model ||
                   record->quota != quota_auto_reset_for(state.settings, record->account)))
        record.reset();
}

// Starts the usage query of a due row; a start that fails counts against the row.
void usage_query(app::AppState& state, ErrandRegistry& registry, app::UsageRow& row, uint64_t interval,
                 app::Instant now)
{
    row.in_flight = true;
    row.last_poll = now;
    row.retry_at.reset();
    const std::string account = row.account;
    if (errand_pending(registry, ErrandKind::UsageQuery, account))
        return;
    ErrandStarted started;
    if (account == state.current_account && !state.current_model.empty() && special_provider(account)) {
        const bool quota = quota_auto_reset_for(state.settings, account);
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> alive = token;
        const std::string model = state.current_model;
        started = errand_start(registry, ErrandKind::UsageQuery, account, [&] {
            session::HostJob<accounts::UsageOutcome> job =
                registry.host->usage_update_job(account, interval, model, quota ? 1 : 0, 0);
            return ErrandJob([job = std::move(job), token = std::move(token), account]() mutable {
                session::AppEvent event = usage_event(account, std::move(job).run());
                token.reset();
                return event;
            });
        });
        if (started.how == ErrandStart::Started || started.how == ErrandStart::HeldBack)
            registry.last_special = SpecialUsageRecord{account, model, quota, alive};
    } else {
        started = errand_start(registry, ErrandKind::UsageQuery, account, [&] {
            return errand_job_of(registry.host->usage_refresh_job(account, interval),
                                 [account](accounts::UsageOutcome outcome) { return usage_event(account, std::move(outcome)); });
        });
    }
    if (started.how == ErrandStart::Failed) {
        row.in_flight = false;
        row.failures = std::min<uint8_t>(uint8_t(row.failures + 1), app::USAGE_FAILURES_MAX);
        row.last_poll = now;
    }
}

void usage_queries(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    const uint64_t refresh = refresh_setting(state);
    // Each row is started at most once a tick, even when its interval comes out as 0.
    std::vector<std::string> started;
    for (;;) {
        role_marks(state);
        const UsagePollPlan plan = usage_poll_plan(state.errands.usage_rows, refresh, state.errands.plan_flag);
        if (plan.kind == UsagePollPlan::Kind::Nothing)
            return;
        app::UsageRow* due_row = nullptr;
        for (app::UsageRow& row : state.errands.usage_rows) {
            const std::optional<app::Instant> due = usage_row_due(row, now, plan, refresh);
            if (due && *due <= now && std::find(started.begin(), started.end(), row.account) == started.end()) {
                due_row = &row;
                break;
            }
        }
        if (!due_row)
            return;
        started.push_back(due_row->account);
        usage_query(state, registry, *due_row, usage_interval(*due_row, plan, now, refresh), now);
    }
}

void usage_refresh(app::AppState& state, ErrandRegistry& registry)
{
    if (!state.errands.usage_refresh_request)
        return;
    state.errands.usage_refresh_request = false;
    const std::string account = state.current_account;
    if (account.empty())
        return;
    (void)errand_start(registry, ErrandKind::UsageRefresh, account, [&] {
        return errand_job_of(registry.host->usage_report_job(account), [account](accounts::UsageOutcome outcome) {
            Result<std::string> result = outcome.status == 0 ? Result<std::string>(std::move(outcome.text))
                                                             : std::unexpected(Error(ErrorKind::Io, outcome.text));
            return errand_text_event(ErrandKind::UsageRefresh, account, std::move(result));
        });
    });
}

bool limits_switch_on(const state::Settings& settings)
{
    return settings.limits_switch == state::LimitsSwitch::Ask || settings.limits_switch == state::LimitsSwitch::Auto;
}

void pools_reload(app::AppState& state, ErrandRegistry& registry)
{
    app::PoolsRecord& pools = state.errands.pools;
    const bool requested = std::exchange(pools.reload_request, false);
    bool reload = false;
    if (!limits_switch_on(state.settings)) {
        reload = requested;
        if (reload) {
            pools.reload_again = false;
            if (!pools.pools)
                pools.pools.emplace();
        }
    } else if (!pools.pools) {
        pools.pools.emplace();
        pools.reload_again = false;
        reload = true;
    } else {
        reload = requested || std::exchange(pools.reload_again, false);
    }
    if (!reload)
        return;
    (void)errand_start(registry, ErrandKind::PoolsReload, "", [&] {
        return ErrandJob([job = registry.host->pools_text_job()]() mutable {
            return errand_text_event(ErrandKind::PoolsReload, "", std::move(job).run());
        });
    });
}

void release_check(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    app::ReleaseCheckState& release = state.errands.release;
    const state::UpdateSource updates = state.settings.updates;
    agent::ReleaseCheckFlags flags{};
    if (std::exchange(release.check_now, false)) {
        release.person_asked = true;
        flags = {1, release.byte, 1};
    } else {
        if (updates != state::UpdateSource::Site && updates != state::UpdateSource::Auto) {
            release.next_check.reset();
            return;
        }
        if (release.next_check && now < *release.next_check)
            return;
        release.next_check = now + RELEASE_CHECK_EVERY;
        flags = {uint8_t(release.person_asked || updates == state::UpdateSource::Auto),
                 uint8_t(release.person_asked ? release.byte : 0), uint8_t(release.person_asked)};
    }
    ErrandStarted started = errand_start(registry, ErrandKind::ReleaseCheck, "", [&] {
        return ErrandJob([job = registry.host->release_check_job(flags)]() mutable {
            Result<agent::UpdateOutcome> outcome = std::move(job).run();
            Result<std::string> text = outcome ? Result<std::string>(std::move(outcome->text))
                                               : std::unexpected(outcome.error());
            return errand_text_event(ErrandKind::ReleaseCheck, "", std::move(text));
        });
    });
    if (started.how == ErrandStart::Failed) {
        release.person_asked = false;
        release.byte = 0;
        if (release.next_check)
            release.next_check = now + RELEASE_CHECK_EVERY;
    }
}

} // namespace

UsagePollPlan usage_poll_plan(const std::vector<app::UsageRow>& rows, uint64_t usage_refresh_s, bool flag)
{
    UsagePollPlan plan;
    plan.base_s = usage_refresh_s;
    if (rows.empty())
        return plan;
    plan.kind = flag ? UsagePollPlan::Kind::Forced : UsagePollPlan::Kind::Normal;
    return plan;
}

uint64_t usage_interval(const app::UsageRow& row, const UsagePollPlan& plan, app::Instant now,
                        uint64_t usage_refresh_s)
{
    auto f = [&row](uint64_t x) {
        uint64_t y = (row.roles & app::USAGE_ROLE_SESSION) ? x : (row.roles & app::USAGE_ROLE_HELPERS) ? 2 * x : 5 * x;
        if (row.floor_flag)
            y = std::max(y, USAGE_FLOOR_S);
        y = std::max(y, row.min_interval);
        if (row.failures > 0)
            y = std::min(std::max(y, USAGE_BACKOFF_FLOOR_S), y << std::min<uint8_t>(row.failures, 5));
        return y;
    };
    const uint64_t base = plan.base_s;
    uint64_t interval = 0;
    if (row.retry_at) {
        interval = 0;
    } else if (plan.kind == UsagePollPlan::Kind::Forced) {
        interval = f(base);
    } else if (base < row.min_interval && (row.roles & app::USAGE_ROLE_SESSION) && plan.limit_at &&
               now <= *plan.limit_at + seconds(row.min_interval)) {
        interval = f(base);
    } else {
        interval = f(std::max(base, USAGE_FLOOR_S));
    }
    return std::min(interval, std::max(usage_refresh_s, USAGE_FLOOR_S));
}

std::optional<app::Instant> usage_row_due(const app::UsageRow& row, app::Instant now, const UsagePollPlan& plan,
                                          uint64_t usage_refresh_s)
{
    if (row.in_flight)
        return std::nullopt;
    if (row.retry_at)
        return row.retry_at;
    if (!row.last_poll)
        return now;
    return *row.last_poll + seconds(usage_interval(row, plan, now, usage_refresh_s));
}

app::UsageRow& usage_row_for(std::vector<app::UsageRow>& rows, std::string_view account)
{
    for (app::UsageRow& row : rows)
        if (row.account == account)
            return row;
    app::UsageRow& row = rows.emplace_back();
    row.account = std::string(account);
    return row;
}

bool quota_auto_reset_for(const state::Settings& settings, std::string_view account)
{
    for (const auto& entry : settings.quota_auto_reset_accounts)
        if (entry.key == account)
            return entry.value;
    return settings.quota_auto_reset == state::SettingToggle::On;
}

void errand_tick(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    special_record_keep(state, registry);
    // Without the command-line side's services nothing here can start.
    if (!registry.host)
        return;
    usage_queries(state, registry, now);
    usage_refresh(state, registry);
    pools_reload(state, registry);
    release_check(state, registry, now);
}

std::optional<app::Instant> errand_next_due(const app::AppState& state, const ErrandRegistry& registry,
                                            app::Instant now)
{
    if (!registry.host)
        return std::nullopt;
    std::optional<app::Instant> earliest;
    auto consider = [&](std::optional<app::Instant> at) {
        if (at && (!earliest || *at < *earliest))
            earliest = at;
    };
    const uint64_t refresh = refresh_setting(state);
    const UsagePollPlan plan = usage_poll_plan(state.errands.usage_rows, refresh, state.errands.plan_flag);
    if (plan.kind != UsagePollPlan::Kind::Nothing)
        for (const app::UsageRow& row : state.errands.usage_rows)
            consider(usage_row_due(row, now, plan, refresh));
    const state::UpdateSource updates = state.settings.updates;
    if (updates == state::UpdateSource::Site || updates == state::UpdateSource::Auto)
        consider(state.errands.release.next_check.value_or(now));
    return earliest;
}

} // namespace quarnel::tui
