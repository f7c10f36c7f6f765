// tui/errands_periodic.cpp: the periodic errand tick and the usage table's timing.
#include "tui/errands_periodic.h"

#include <algorithm>
#include <utility>

#include "accounts/usage/usage_refresh.h"
#include "app/models/accounts_refresh.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "session/app_event.h"
#include "state/settings/model_setting_ops.h"
#include "tui/effects/errand_results.h"
#include "tui/ui_switching.h"
#include "text/white_space.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

namespace {

using std::chrono::seconds;

// The `usage_refresh` setting as the refresh plan reads it (unset: the plan's default).
std::optional<uint64_t> refresh_setting(const app::AppState& state)
{
    if (!state.settings.usage_refresh)
        return std::nullopt;
    return uint64_t(*state.settings.usage_refresh);
}

// Wall-clock seconds since the epoch. A clock set before 1970 gives 0, since a negative count cast
// to unsigned would become a huge time.
uint64_t wall_now_s()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : uint64_t(s);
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
    // For example, "m@ openai/b " gives "openai/b". A reference with nothing but white space after
    // the "@" names no account.
    const std::string_view account = text::trim_ascii_white_space(std::string_view(*setting).substr(at + 1));
    // The current account has its own mark, so a role that points at it adds none.
    if (account.empty() || account == current)
        return std::nullopt;
    return std::string(account);
}

// Moves one role bit to the row of `account`: other rows lose it first, then that row gains it.
// With no account the bit is cleared from every row.
void role_mark(accounts::UsageTable& table, uint8_t bit, const std::optional<std::string>& account)
{
    for (accounts::UsageRefreshRow& row : table.refresh_rows)
        if (!account || row.account != *account)
            row.roles &= uint8_t(~bit);
    if (account)
        accounts::usage_row_for_model(table, *account).roles |= bit;
}

// Brings the role bits of the usage table in line with the current account and the settings. It
// runs before each look for a due row, so a changed account or role counts in the same tick.
void role_marks(app::AppState& state, app::Instant now)
{
    const state::Settings& settings = state.settings;
    app::ErrandUiState& errands = *state.errands;
    accounts::UsageTable& table = errands.usage;
    // The session's account: when it is new to its row (the session's start, an account switch)
    // its usage is needed, and a stale or missing reading is asked for.
    if (state.current_account.empty()) {
        role_mark(table, accounts::USAGE_ROW_CURRENT, std::nullopt);
    } else if (!(accounts::usage_row_for_model(table, state.current_account).roles & accounts::USAGE_ROW_CURRENT)) {
        // The request takes a plain number, so an unset setting becomes the default here, while
        // the plan is given the optional itself.
        const uint64_t interval = refresh_setting(state).value_or(accounts::USAGE_REFRESH_DEFAULT_S);
        (void)accounts::usage_refresh_request(table, state.current_account, now, wall_now_s(), interval, true);
    }
    // The pointers lead into `state.settings`, which outlives the loop, so no setting string is
    // copied.
    const std::pair<uint8_t, const std::optional<std::string>*> roles[] = {
        {app::USAGE_ROLE_ADVISOR, &settings.advisor},
        {app::USAGE_ROLE_CHECKER, &settings.checker},
        {app::USAGE_ROLE_SUGGESTIONS, &settings.suggestions},
        {app::USAGE_ROLE_JUDGE, &settings.judge},
    };
    for (const auto& [bit, setting] : roles) {
        // Left empty for a role that is not enabled, so role_mark then takes its bit off whichever
        // row still has it.
        std::optional<std::string> account;
        if (errands.roles_enabled & bit)
            account = role_account(*setting, state.current_account);
        role_mark(table, bit, account);
    }
}

// Whether the provider part of an account, the text before the first "/", is one whose current
// account is queried together with its model. "openai/b" counts as "openai"; a name without a
// slash is compared whole.
bool special_provider(std::string_view account)
{
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "codex" || provider == "openai" || provider == "anthropic" || provider == "claude-code";
}

// Turns a usage outcome into the event for the UI thread. Status 0 carries the text as the result;
// any other status carries the same text as an Io error.
session::AppEvent usage_event(std::string account, accounts::UsageOutcome outcome)
{
    Result<std::string> result = outcome.status == 0 ? Result<std::string>(std::move(outcome.text))
                                                     : std::unexpected(Error(ErrorKind::Io, std::move(outcome.text)));
    return errand_text_event(ErrandKind::UsageQuery, std::move(account), std::move(result));
}

// Forgets the last special query once its job is over, or once the account, the model or the quota
// setting it was started with no longer matches the state.
void special_record_keep(app::AppState& state, ErrandRegistry& registry)
{
    std::optional<SpecialUsageRecord>& record = registry.last_special;
    if (record && (record->job.expired() || record->account != state.current_account ||
                   record->model != state.current_model ||
                   record->quota != state::quota_auto_reset_applies(state.settings, record->account)))
        record.reset();
}

// Starts the usage query of a due row; a start that fails counts against the row.
void usage_query(app::AppState& state, ErrandRegistry& registry, accounts::UsageRefreshRow& row, uint64_t interval,
                 app::Instant now)
{
    // Marked before the pending check, so a row whose query already runs is marked as started too,
    // though no second query begins.
    accounts::usage_refresh_started(row, now);
    // A copy of its own, because the jobs below capture the name and run after this function has
    // returned.
    const std::string account = row.account;
    if (errand_pending(registry, ErrandKind::UsageQuery, account))
        return;
    ErrandStarted started;
    // The current account of such a provider is queried with the model in use; every other row
    // takes the plain refresh below.
    if (account == state.current_account && !state.current_model.empty() && special_provider(account)) {
        const bool quota = state::quota_auto_reset_applies(state.settings, account);
        // The token stands for the life of the job. The job owns it and the record holds only a
        // weak pointer, so special_record_keep can tell that the job has ended without asking the
        // registry.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> alive = token;
        const std::string model = state.current_model;
        started = errand_start(registry, ErrandKind::UsageQuery, account, [&] {
            session::HostJob<accounts::UsageOutcome> job =
                registry.host->usage_update_job(account, interval, model, quota ? 1 : 0, 0);
            return ErrandJob([job = std::move(job), token = std::move(token), account]() mutable {
                session::AppEvent event = usage_event(account, std::move(job).run());
                // Released as soon as the run is over, so the record expires even while the
                // finished job object still exists.
                token.reset();
                return event;
            });
        });
        // Recorded only when the query runs or is held back for later; any other result leaves the
        // previous record as it is.
        if (started.how == ErrandStart::Started || started.how == ErrandStart::HeldBack)
            registry.last_special = SpecialUsageRecord{account, model, quota, alive};
    } else {
        started = errand_start(registry, ErrandKind::UsageQuery, account, [&] {
            const uint8_t flags = state::quota_auto_reset_applies(state.settings, account) ? 1 : 0;
            return errand_job_of(registry.host->usage_refresh_job(account, interval, flags),
                                 [account](accounts::UsageOutcome outcome) { return usage_event(account, std::move(outcome)); });
        });
    }
    // The row was marked as started above, so the failure has to be written to it as well.
    if (started.how == ErrandStart::Failed)
        accounts::usage_refresh_failed(row, now);
}

void usage_queries(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    // Each row is started at most once a tick.
    std::vector<std::string> started;
    // Marks and plan are worked out again after every start, since a start changes its row. The
    // loop ends because each pass either adds a new account to `started` or returns.
    for (;;) {
        role_marks(state, now);
        const std::optional<accounts::UsageRefreshPlan> plan =
            accounts::usage_refresh_plan(state.errands->usage, now, refresh_setting(state), state.errands->plan_flag);
        if (!plan)
            return;
        accounts::UsageRefreshRow* due_row = nullptr;
        for (accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows) {
            const std::optional<app::Instant> due = accounts::usage_refresh_due(row, now, *plan);
            // The `started` check keeps a row that is still due after its start, such as one whose
            // start failed, from being picked again and again in this tick.
            if (due && *due <= now && std::find(started.begin(), started.end(), row.account) == started.end()) {
                due_row = &row;
                break;
            }
        }
        if (!due_row)
            return;
        // Noted before the query, so the account counts as tried whatever comes of the start.
        started.push_back(due_row->account);
        usage_query(state, registry, *due_row, accounts::usage_refresh_period(*due_row, *plan), now);
    }
}

bool limits_switch_on(const state::Settings& settings)
{
    return settings.limits_switch == state::LimitsSwitch::Ask || settings.limits_switch == state::LimitsSwitch::Auto;
}

// Starts a pools reload when one is called for. With the limits switch off only a request does
// that; with it on, the first tick without a pools record and `reload_again` do so too.
void pools_reload(app::AppState& state, ErrandRegistry& registry)
{
    app::PoolsRecord& pools = state.errands->pools;
    // The request is taken here whichever branch follows, so one request gives at most one reload.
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
        // The empty record is made before the reload starts, so the next tick finds it and does
        // not take itself for the first one.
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

// Starts a release check, either because the person asked or because the interval has passed. A
// request passes over both the updates setting and the interval, and leaves `next_check` alone
// when the start succeeds.
void release_check(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    app::ReleaseCheckState& release = state.errands->release;
    const state::UpdateSource updates = state.settings.updates;
    agent::ReleaseCheckFlags flags{};
    if (std::exchange(release.check_now, false)) {
        release.person_asked = true;
        flags = {1, release.byte, 1};
    } else {
        if (updates != state::UpdateSource::Site && updates != state::UpdateSource::Auto) {
            // With the time forgotten, switching automatic checks on again makes one due at once
            // instead of after the rest of an old interval.
            release.next_check.reset();
            return;
        }
        if (release.next_check && now < *release.next_check)
            return;
        // Set before the start, so ticks in the meantime do not start another: a check at second 0
        // holds back automatic ones until second 600.
        release.next_check = now + RELEASE_CHECK_EVERY;
        // While `person_asked` is still set from an earlier request, an automatic check carries
        // that request's byte and mark too.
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
    // A failed start ends the person's request and waits a full interval. `next_check` is moved
    // only when set, so a failed request does not begin a schedule while automatic checks are off.
    if (started.how == ErrandStart::Failed) {
        release.person_asked = false;
        release.byte = 0;
        if (release.next_check)
            release.next_check = now + RELEASE_CHECK_EVERY;
    }
}

} // namespace

void errand_usage_read(app::AppState& state, ErrandRegistry& registry, const std::string& account)
{
    if (!registry.host || account.empty() || errand_pending(registry, ErrandKind::UsageQuery, account))
        return;
    // The same quota flag as in usage_query, but with an interval of 0 in place of the row's
    // refresh period.
    const uint8_t flags = state::quota_auto_reset_applies(state.settings, account) ? 1 : 0;
    const ErrandStarted started = errand_start(registry, ErrandKind::UsageQuery, account, [&] {
        return errand_job_of(registry.host->usage_refresh_job(account, 0, flags),
                             [account](accounts::UsageOutcome outcome) { return usage_event(account, std::move(outcome)); });
    });
    // The failure is shown as a notice and not counted against the account's row, unlike in
    // usage_query.
    if (started.how == ErrandStart::Failed)
        app::app_push_notice_translated(state, started.failure);
}

void errand_tick(app::AppState& state, ErrandRegistry& registry, app::Instant now)
{
    // Done before the host check, so an outdated record goes even when nothing can be started.
    special_record_keep(state, registry);
    // Without the command-line side's services nothing here can start.
    if (!registry.host)
        return;
    // The settings window just opened: its Accounts rows are the machine's accounts as they are now.
    if (std::exchange(state.accounts_window.accounts_load_due, false)) {
        state.models->credential_rows = registry.host->credential_sources();
        // So is the peer relay's key, which auth.json may have had since before the start.
        state.models->peer_relay_key = app::peer_relay_key_stored(state::ProcessEnv{});
        // Whether another installation stands beside this one is looked for as the window opens.
        state.accounts_window.import_label = registry.host->import_source_label();
        // The Models section lists the models of every account, not only the session's, and
        // the session's account lists its own, not only the model in use.
        (void)app::settings_models_accounts_add(state);
        accounts_models_refresh(state, *registry.host);
        // The set-up guide's pick waits for this refresh to open the sign-in form.
        if (state.models->sign_in_sources && state.models->sign_in_sources->pending_pick)
            accounts_rebuild_from_host(state, registry.host);
    }
    // These three run on every tick, and each decides for itself whether anything is due.
    usage_queries(state, registry, now);
    pools_reload(state, registry);
    release_check(state, registry, now);
}

std::optional<app::Instant> errand_next_due(const app::AppState& state, const ErrandRegistry& registry,
                                            app::Instant now)
{
    // Matches errand_tick, which starts nothing without a host, so there is no deadline to wake
    // for.
    if (!registry.host)
        return std::nullopt;
    std::optional<app::Instant> earliest;
    auto consider = [&](std::optional<app::Instant> at) {
        if (at && (!earliest || *at < *earliest))
            earliest = at;
    };
    // Uses the same plan and due times as usage_queries, so the loop wakes when a tick would find
    // a row due. The instant may already have passed.
    if (const std::optional<accounts::UsageRefreshPlan> plan =
            accounts::usage_refresh_plan(state.errands->usage, now, refresh_setting(state), state.errands->plan_flag))
        for (const accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows)
            consider(accounts::usage_refresh_due(row, now, *plan));
    const state::UpdateSource updates = state.settings.updates;
    // The same two settings that release_check accepts. No time set means no automatic check has
    // been scheduled yet, so one is due now.
    if (updates == state::UpdateSource::Site || updates == state::UpdateSource::Auto)
        consider(state.errands->release.next_check.value_or(now));
    return earliest;
}

} // namespace quarnel::tui
