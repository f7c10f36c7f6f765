// tui/errands.cpp: the errand registry, the errand threads and the errand starts for effects.
#include "tui/errands.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "app/clipboard_paste.h"
#include "app/notices.h"
#include "platform/thread_name.h"
#include "platform/wall_clock.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "tui/effects/errand_results.h"

namespace quarnel::tui {

// Shared with the errand threads: each thread records its end here, after its event was posted,
// so the UI thread settles an errand only once its result is in the channel.
struct ErrandCore {
    std::mutex lock;
    std::condition_variable changed;
    size_t running = 0;
    // Threads started and not yet joined, with whether each has ended.
    std::vector<std::pair<platform::JoinableThread, std::shared_ptr<bool>>> threads;
};

namespace {

constexpr std::string_view THREAD_NAME = "quarnel-errand";

// Errand bodies are short: the ordinary worker stack is plenty.
Result<platform::JoinableThread> default_thread_start(std::move_only_function<void()> body)
{
    return platform::thread_start_joinable(platform::UI_WORKER_STACK, std::move(body));
}

void pending_remove(ErrandRegistry& registry, ErrandKind kind, std::string_view key)
{
    auto found = std::find_if(registry.pending.begin(), registry.pending.end(),
                              [&](const auto& pair) { return pair.first == kind && pair.second == key; });
    if (found != registry.pending.end())
        registry.pending.erase(found);
}

// Joins the threads that have ended; their bodies are past every use of the core.
void threads_reap(ErrandCore& core)
{
    std::vector<platform::JoinableThread> done;
    {
        std::lock_guard guard(core.lock);
        for (auto it = core.threads.begin(); it != core.threads.end();) {
            if (*it->second) {
                done.push_back(std::move(it->first));
                it = core.threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (platform::JoinableThread& thread : done)
        thread.join();
}

void failure_notice(app::AppState& state, const std::string& failure)
{
    app::app_push_notice_translated(state, failure);
}

} // namespace

bool errand_kind_serial(ErrandKind kind)
{
    switch (kind) {
    case ErrandKind::AccountCheck:
    case ErrandKind::AccountCheckValue:
    case ErrandKind::AccountListCheck:
    case ErrandKind::UsageQuery:
        return true;
    default:
        return false;
    }
}

ErrandRegistry::ErrandRegistry(std::optional<session::AppEventSender> events, session::HostServices* services)
    : sender(std::move(events)), host(services), thread_start(default_thread_start),
      core(std::make_shared<ErrandCore>())
{}

ErrandRegistry::~ErrandRegistry()
{
    // Threads still running are let go; they only reach the shared core.
    std::lock_guard guard(core->lock);
    core->threads.clear();
}

bool errand_pending(const ErrandRegistry& registry, ErrandKind kind, std::string_view key)
{
    return std::any_of(registry.pending.begin(), registry.pending.end(),
                       [&](const auto& pair) { return pair.first == kind && pair.second == key; });
}

// The job's event carries its kind and key; the book keeps them for the time limit.
std::optional<std::string> spawn_errand_thread(ErrandRegistry& registry, ErrandKind kind, std::string key,
                                               ErrandJob job)
{
    threads_reap(*registry.core);
    auto ended = std::make_shared<bool>(false);
    std::shared_ptr<ErrandCore> core = registry.core;
    std::optional<session::AppEventSender> sender;
    if (registry.sender)
        sender = registry.sender->clone();
    {
        std::lock_guard guard(core->lock);
        ++core->running;
    }
    auto fate = std::make_shared<ErrandFate>();
    auto body = [core, ended, fate, job = std::move(job), sender = std::move(sender)]() mutable {
        platform::set_current_thread_name(THREAD_NAME);
        session::AppEvent event = job();
        std::lock_guard guard(core->lock);
        // Posting under the lock decides, with the UI thread's expiry, which answer goes out.
        if (!fate->abandoned) {
            fate->answered = true;
            if (sender)
                (void)sender->post(std::move(event));
        }
        --core->running;
        *ended = true;
        core->changed.notify_all();
    };
    Result<platform::JoinableThread> thread = registry.thread_start(std::move(body));
    if (!thread) {
        std::lock_guard guard(core->lock);
        --core->running;
        return app::notice_text("the request did not start: {}", {thread.error().message()});
    }
    registry.watches.push_back({kind, std::move(key), std::chrono::steady_clock::now() + registry.time_limit, fate});
    std::lock_guard guard(core->lock);
    core->threads.emplace_back(std::move(*thread), ended);
    return std::nullopt;
}

void errands_expire(ErrandRegistry& registry, std::chrono::steady_clock::time_point now)
{
    std::lock_guard guard(registry.core->lock);
    std::erase_if(registry.watches, [&](const ErrandWatch& watch) {
        if (watch.fate->answered)
            return true;
        if (now < watch.due)
            return false;
        watch.fate->abandoned = true;
        if (registry.sender)
            (void)registry.sender->post(
                errand_text_event(watch.kind, watch.key, std::unexpected(Error(ErrorKind::TimedOut, "timed out"))));
        return true;
    });
}

std::optional<std::chrono::steady_clock::time_point> errands_expiry_due(const ErrandRegistry& registry)
{
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const ErrandWatch& watch : registry.watches)
        if (!earliest || watch.due < *earliest)
            earliest = watch.due;
    return earliest;
}

ErrandStarted errand_start(ErrandRegistry& registry, ErrandKind kind, std::string key,
                           const std::function<ErrandJob()>& make)
{
    if (errand_pending(registry, kind, key))
        return {ErrandStart::AlreadyPending, {}};
    ErrandJob job = make();
    const bool serial = errand_kind_serial(kind);
    if (serial && registry.serial_busy) {
        registry.pending.emplace_back(kind, key);
        registry.held_back.push_back({kind, std::move(key), std::move(job)});
        return {ErrandStart::HeldBack, {}};
    }
    if (std::optional<std::string> failure = spawn_errand_thread(registry, kind, key, std::move(job)))
        return {ErrandStart::Failed, std::move(*failure)};
    registry.pending.emplace_back(kind, std::move(key));
    if (serial)
        registry.serial_busy = true;
    return {ErrandStart::Started, {}};
}

void errand_finished(ErrandRegistry& registry, ErrandKind kind, std::string_view key)
{
    pending_remove(registry, kind, key);
    if (errand_kind_serial(kind)) {
        registry.serial_busy = false;
        // The serial slot goes to the first errand that waited for it.
        if (!registry.held_back.empty()) {
            HeldErrand next = std::move(registry.held_back.front());
            registry.held_back.pop_front();
            registry.serial_busy = true;
            if (std::optional<std::string> failure =
                    spawn_errand_thread(registry, next.kind, next.key, std::move(next.job))) {
                // Its own failed answer frees the slot again and reports it.
                if (registry.sender)
                    (void)registry.sender->post(
                        errand_text_event(next.kind, next.key, std::unexpected(Error(ErrorKind::Io, *failure))));
            }
        }
    }
    threads_reap(*registry.core);
}

void errands_reap(ErrandRegistry& registry)
{
    threads_reap(*registry.core);
}

bool errands_shutdown(ErrandRegistry& registry, std::chrono::milliseconds limit)
{
    ErrandCore& core = *registry.core;
    bool all_ended = false;
    {
        std::unique_lock guard(core.lock);
        all_ended = core.changed.wait_for(guard, limit, [&] { return core.running == 0; });
    }
    registry.held_back.clear();
    threads_reap(core);
    return all_ended;
}

session::AppEvent errand_text_event(ErrandKind kind, std::string key, Result<std::string> result)
{
    return session::AppEventErrandDone{kind, std::move(key), std::move(result)};
}

// ---- the errand starts for the app's effects ----

namespace {

constexpr std::string_view NO_HOST = "the command-line side's services";

// With no host wired in, the person hears that the service is not there yet.
bool host_or_notice(ErrandRegistry& registry, app::AppState& state)
{
    if (registry.host)
        return true;
    app::app_push_notice_plain(state, Error::not_available(NO_HOST).message());
    return false;
}

void start_or_notice(ErrandRegistry& registry, app::AppState& state, ErrandKind kind, std::string key,
                     const std::function<ErrandJob()>& make)
{
    ErrandStarted started = errand_start(registry, kind, std::move(key), make);
    if (started.how == ErrandStart::Failed)
        failure_notice(state, started.failure);
}

template <class T>
ErrandJob text_job(session::HostJob<Result<T>> job, ErrandKind kind, std::string key)
{
    return errand_job_of(std::move(job), [kind, key = std::move(key)](Result<T> result) mutable {
        return errand_text_event(kind, std::move(key), std::move(result));
    });
}

// A usage or balance report of the host as an errand's answer: a report that failed is the
// errand's failure, its text kept whole (a signed-out account's marker included).
ErrandJob usage_text_job(session::HostJob<accounts::UsageOutcome> job, ErrandKind kind, std::string key)
{
    return errand_job_of(std::move(job), [kind, key = std::move(key)](accounts::UsageOutcome outcome) mutable {
        Result<std::string> result = outcome.status == 0 ? Result<std::string>(std::move(outcome.text))
                                                         : std::unexpected(Error(ErrorKind::Io, outcome.text));
        return errand_text_event(kind, std::move(key), std::move(result));
    });
}

// An account errand that could not start is answered at once, as its own answer would be.
void answer_now(ErrandRegistry& registry, app::AppState& state, ErrandKind kind, const std::string& account,
                std::string failure)
{
    errand_result_apply(state, {registry.host, platform::unix_time_millis() / 1000, {}},
                        ErrandResult{kind, account, true, std::move(failure)});
}

// Starts an account errand whose failed start is answered as the account's own failure.
void start_or_answer(ErrandRegistry& registry, app::AppState& state, ErrandKind kind, const std::string& account,
                     const std::function<ErrandJob()>& make)
{
    ErrandStarted started = errand_start(registry, kind, account, make);
    if (started.how == ErrandStart::Failed)
        answer_now(registry, state, kind, account, std::move(started.failure));
}

} // namespace

void errand_catalog_refresh(ErrandRegistry& registry, app::AppState& state, const std::string& account)
{
    if (errand_pending(registry, ErrandKind::CatalogRefresh, account) || !host_or_notice(registry, state))
        return;
    start_or_answer(registry, state, ErrandKind::CatalogRefresh, account, [&] {
        return errand_job_of(registry.host->refresh_models_job(account),
                             [account](accounts::ModelsRefreshOutcome outcome) {
                                 Result<std::string> result = outcome.ok
                                                                  ? Result<std::string>(std::move(outcome.text))
                                                                  : std::unexpected(Error(ErrorKind::Io, outcome.text));
                                 return errand_text_event(ErrandKind::CatalogRefresh, account, std::move(result));
                             });
    });
}

void provider_key_question(ErrandRegistry& registry, app::AppState& state, ProviderKeyAsk ask,
                           const std::string& account, const std::string& value)
{
    const bool with_status = ask == ProviderKeyAsk::RefreshCatalogWithStatus || ask == ProviderKeyAsk::CheckWithStatus;
    if (with_status) {
        app::SettingsWindow& window = state.accounts_window;
        window.status_line = app::ui_text("asking the provider…");
        window.status_kind = 0;
        window.pending_prompt.reset();
        window.asked_account = account;
    }
    switch (ask) {
    case ProviderKeyAsk::RefreshCatalogWithStatus:
    case ProviderKeyAsk::RefreshCatalogQuietly:
        errand_catalog_refresh(registry, state, account);
        return;
    case ProviderKeyAsk::CheckWithStatus:
        // The account's balance, asked of its provider as `/usage` asks it.
        if (errand_pending(registry, ErrandKind::AccountCheck, account) || !host_or_notice(registry, state))
            return;
        start_or_answer(registry, state, ErrandKind::AccountCheck, account, [&] {
            return usage_text_job(registry.host->usage_report_job(account), ErrandKind::AccountCheck, account);
        });
        return;
    case ProviderKeyAsk::CheckWithValue:
        // The account's card: its heading and source note, then its balance for the value's model.
        if (errand_pending(registry, ErrandKind::AccountCheckValue, account) || !host_or_notice(registry, state))
            return;
        start_or_answer(registry, state, ErrandKind::AccountCheckValue, account, [&] {
            return usage_text_job(registry.host->balance_card_job(account, value), ErrandKind::AccountCheckValue,
                                  account);
        });
        return;
    case ProviderKeyAsk::ResetLimits:
        if (errand_pending(registry, ErrandKind::LimitReset, account) || !host_or_notice(registry, state))
            return;
        start_or_notice(registry, state, ErrandKind::LimitReset, account, [&] {
            return text_job(registry.host->limit_reset_job(account), ErrandKind::LimitReset, account);
        });
        return;
    }
}

void errand_clipboard(ErrandRegistry& registry, app::AppState& state)
{
    start_or_notice(registry, state, ErrandKind::Clipboard, "clipboard", [] {
        return ErrandJob([]() -> session::AppEvent {
            app::PasteResult paste = app::clipboard_paste_image();
            Result<std::string> result = paste.path ? Result<std::string>(std::move(*paste.path))
                                                    : std::unexpected(Error(ErrorKind::Io, paste.message));
            return errand_text_event(ErrandKind::Clipboard, "clipboard", std::move(result));
        });
    });
}

void errand_image(ErrandRegistry& registry, app::AppState& state, const std::string& prompt)
{
    app::app_push_notice_translated(state, "generating image…");
    if (errand_pending(registry, ErrandKind::Image, "image") || !host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::Image, "image",
                    [&] { return text_job(registry.host->image_job(prompt), ErrandKind::Image, "image"); });
}

void errand_check_accounts(ErrandRegistry& registry, app::AppState& state, const std::vector<std::string>& accounts)
{
    if (accounts.empty() || !host_or_notice(registry, state))
        return;
    // The serial slot takes them one after another, in the list's order.
    for (const std::string& account : accounts) {
        if (errand_pending(registry, ErrandKind::AccountListCheck, account))
            continue;
        start_or_answer(registry, state, ErrandKind::AccountListCheck, account, [&] {
            return usage_text_job(registry.host->usage_report_job(account), ErrandKind::AccountListCheck, account);
        });
    }
}

void errand_sign_in_check(ErrandRegistry& registry, app::AppState& state, const std::string& account)
{
    // Without the command-line side the check has nobody to ask: it ends rather than wait.
    if (!registry.host) {
        answer_now(registry, state, ErrandKind::CatalogRefresh, account, Error::not_available(NO_HOST).message());
        return;
    }
    // A refresh of the account already under way answers the check as well.
    errand_catalog_refresh(registry, state, account);
}

void errand_pools_write(ErrandRegistry& registry, app::AppState& state, const accounts::PoolsFile& pools)
{
    if (errand_pending(registry, ErrandKind::PoolsWrite, "pools")) {
        // Each write is the whole file: the newest one, written once this write ends, is enough.
        registry.pools_write_next = pools;
        return;
    }
    if (!host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::PoolsWrite, "pools",
                    [&] { return text_job(registry.host->save_pools_job(pools), ErrandKind::PoolsWrite, "pools"); });
}

void errand_import(ErrandRegistry& registry, app::AppState& state)
{
    if (errand_pending(registry, ErrandKind::AccountSetting, "import") || !host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::AccountSetting, "import", [&] {
        return text_job(registry.host->import_auth_job(), ErrandKind::AccountSetting, "import");
    });
}

void errand_save_account(ErrandRegistry& registry, app::AppState& state, std::string provider, std::string alias,
                         accounts::KeySignInForm form)
{
    const std::string account = alias.empty() ? provider : provider + "/" + alias;
    if (errand_pending(registry, ErrandKind::AccountSetting, account) || !host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::AccountSetting, account, [&] {
        return errand_job_of(registry.host->add_key_account_job(std::move(provider), std::move(alias), std::move(form)),
                             [account](Result<std::string> result) {
                                 // The lines before the job's last one (a set-aside note) stay.
                                 if (result)
                                     result = result->substr(0, result->rfind('\n') + 1) +
                                              state::translate_filled("account saved: {}", {account});
                                 return errand_text_event(ErrandKind::AccountSetting, account, std::move(result));
                             });
    });
}

void errand_save_access_key(ErrandRegistry& registry, app::AppState& state, std::string account, std::string id,
                            std::string secret)
{
    if (errand_pending(registry, ErrandKind::AccountSetting, account) || !host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::AccountSetting, account, [&] {
        return text_job(registry.host->save_access_key_job(account, std::move(id), std::move(secret)),
                        ErrandKind::AccountSetting, account);
    });
}

void errand_set_history_mode(ErrandRegistry& registry, app::AppState& state, std::string account, bool cloud)
{
    if (errand_pending(registry, ErrandKind::AccountSetting, account) || !host_or_notice(registry, state))
        return;
    start_or_notice(registry, state, ErrandKind::AccountSetting, account, [&] {
        return text_job(registry.host->set_history_mode_job(account, cloud ? 1 : 0), ErrandKind::AccountSetting,
                        account);
    });
}

} // namespace quarnel::tui
