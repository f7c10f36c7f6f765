// tui/errands.h: the UI's errands: slow work of the command-line side (catalog refreshes, account
// checks, usage queries, the clipboard, images, the pools file, the release check) run as a job
// on a thread of its own, never twice at once for the same kind and key, the serial kinds one at
// a time, each reporting through one app event. The registry belongs to the UI thread; only the
// job runs on the errand thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/usage/pools.h"
#include "app/app_state.h"
#include "platform/thread_start.h"
#include "session/app_event_sender.h"
#include "session/errand_event.h"
#include "session/host_services.h"

namespace quarnel::tui {

// The kinds are the event's own (session/app_event.h): one enumeration from the start of an
// errand to the handling of its answer.
using session::ErrandKind;

// The account checks and usage queries run one at a time.
bool errand_kind_serial(ErrandKind kind);

// A job: owns copies of its inputs, touches no UI state, and ends in the one event it reports.
using ErrandJob = std::move_only_function<session::AppEvent()>;

// Starts a thread for a body; the system's refusal is an error. Tests swap it.
using ErrandThreadStart = std::function<Result<platform::JoinableThread>(std::move_only_function<void()>)>;

// The errand threads' side: the threads started, and the errands that have posted their result
// and wait for the UI thread to settle them. Shared with the errand threads.
struct ErrandCore;

// The last special usage query (one of the current account's own): kept while it runs.
struct SpecialUsageRecord {
    std::string account;
    std::string model;
    bool quota = false;
    std::weak_ptr<int> job; // expires when the query's job has ended
};

// An errand whose answer never comes would hold its kind and key (and, for the serial kinds, every
// errand behind it) for the rest of the run: after this long it is answered "timed out", and its
// own answer, should it still come, is dropped by its thread.
inline constexpr std::chrono::milliseconds ERRAND_TIME_LIMIT{120'000};

// Which of an errand's two possible answers goes out: its own or the "timed out" one. Guarded by
// the core's lock.
struct ErrandFate {
    bool answered = false;
    bool abandoned = false;
};

// A started errand's deadline.
struct ErrandWatch {
    ErrandKind kind = ErrandKind::CatalogRefresh;
    std::string key;
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<ErrandFate> fate;
};

struct HeldErrand {
    ErrandKind kind = ErrandKind::CatalogRefresh;
    std::string key;
    ErrandJob job;
};

struct ErrandRegistry {
    ErrandRegistry(std::optional<session::AppEventSender> sender, session::HostServices* host);
    ~ErrandRegistry();
    ErrandRegistry(const ErrandRegistry&) = delete;
    ErrandRegistry& operator=(const ErrandRegistry&) = delete;

    std::optional<session::AppEventSender> sender;
    // The command-line side's job factories; none while it is not wired in.
    session::HostServices* host = nullptr;
    std::vector<std::pair<ErrandKind, std::string>> pending;
    std::deque<HeldErrand> held_back;
    bool serial_busy = false;
    std::optional<SpecialUsageRecord> last_special;
    ErrandThreadStart thread_start;
    std::shared_ptr<ErrandCore> core;
    // The started errands not yet answered, oldest first, and how long each may take.
    std::vector<ErrandWatch> watches;
    std::chrono::milliseconds time_limit = ERRAND_TIME_LIMIT;
    // The pools asked to be written while a write of them runs: written next, the latest only.
    std::optional<accounts::PoolsFile> pools_write_next;
};

bool errand_pending(const ErrandRegistry& registry, ErrandKind kind, std::string_view key);

// How a start went.
enum class ErrandStart : uint8_t { Started, HeldBack, AlreadyPending, Failed };
struct ErrandStarted {
    ErrandStart how = ErrandStart::Started;
    std::string failure; // Failed: "the request did not start: …"
};

// Starts the thread "quarnel-errand" for one job; the failure text when the system refuses it.
std::optional<std::string> spawn_errand_thread(ErrandRegistry& registry, ErrandKind kind, std::string key,
                                               ErrandJob job);

// One errand under the rules: nothing when (kind, key) is pending; the job is asked of `make`
// only then; a serial kind waits behind a running one. A failed start adds nothing to pending.
ErrandStarted errand_start(ErrandRegistry& registry, ErrandKind kind, std::string key,
                           const std::function<ErrandJob()>& make);

// The book's side of one finished errand, run when its answer is carried out on the UI thread:
// the first pending entry of (kind, key) leaves, a serial kind frees the slot and the first
// held-back errand starts. A held-back errand whose thread cannot start is answered at once with a
// failed result of its own (posted, so it leaves the book and is reported like any other).
void errand_finished(ErrandRegistry& registry, ErrandKind kind, std::string_view key);

// Joins the errand threads that have ended (their results are in the channel by then).
void errands_reap(ErrandRegistry& registry);

// Every started errand past its time limit at `now` and still unanswered gets the failed answer
// "timed out" (posted, so it leaves the book as any answer does); its thread's own answer is then
// dropped. The watches of answered errands are let go.
void errands_expire(ErrandRegistry& registry, std::chrono::steady_clock::time_point now);

// The earliest time limit of an errand still unanswered; none when no errand runs.
std::optional<std::chrono::steady_clock::time_point> errands_expiry_due(const ErrandRegistry& registry);

// Waits up to `limit` for the running errands to end and joins them; those still running are let
// go (they own their inputs, and their result goes to a closed channel). True when none was left.
bool errands_shutdown(ErrandRegistry& registry, std::chrono::milliseconds limit);

// ---- the errand starts for the app's effects ----

// The account errands an effect asks for.
enum class ProviderKeyAsk : uint8_t {
    RefreshCatalogWithStatus, // the accounts window says "asking the provider…"
    RefreshCatalogQuietly,
    CheckWithStatus,
    CheckWithValue,
    ResetLimits,
};
// Starts the account errand of kind 0, 1, 4 or 5 for `account` (the checks ask the account's
// balance of its provider; with a value, for that model, headed by the account's card). A start
// that fails is answered at once with its failure text, as the errand's own answer would be.
void provider_key_question(ErrandRegistry& registry, app::AppState& state, ProviderKeyAsk ask,
                           const std::string& account, const std::string& value = {});

// The catalog refresh of an account, quietly.
void errand_catalog_refresh(ErrandRegistry& registry, app::AppState& state, const std::string& account);
// The set-up guide's check of a sign-in: the account's catalog asked afresh, its answer the
// guide's (tui/effects/errand_results.h); answered at once as failed without the command-line side.
void errand_sign_in_check(ErrandRegistry& registry, app::AppState& state, const std::string& account);
// The clipboard read, through a built-in job.
void errand_clipboard(ErrandRegistry& registry, app::AppState& state);
// An image from a prompt: the notice always, the errand once.
void errand_image(ErrandRegistry& registry, app::AppState& state, const std::string& prompt);
// Asks the balance of each account of a list, one after another in the list's order (kind 6,
// serial); an account whose errand cannot start is answered at once with the failure.
void errand_check_accounts(ErrandRegistry& registry, app::AppState& state, const std::vector<std::string>& accounts);
// Writes the pools file.
void errand_pools_write(ErrandRegistry& registry, app::AppState& state, const accounts::PoolsFile& pools);
// Imports the credentials of another installation (kind 3 "import"), unless that runs.
void errand_import(ErrandRegistry& registry, app::AppState& state);
// The account form's key account written to auth.json (an AccountSetting errand keyed by the
// account's address, so that its success rebuilds the accounts).
void errand_save_account(ErrandRegistry& registry, app::AppState& state, std::string provider, std::string alias,
                         accounts::KeySignInForm form);
// The account form's AccessKey pair kept (both empty: forgotten).
void errand_save_access_key(ErrandRegistry& registry, app::AppState& state, std::string account, std::string id,
                            std::string secret);
// Where the account's history lives (`cloud`: kept at Google), written to auth.json.
void errand_set_history_mode(ErrandRegistry& registry, app::AppState& state, std::string account, bool cloud);

// What a job of the command-line side ends in, as the app event the errand posts.
session::AppEvent errand_text_event(ErrandKind kind, std::string key, Result<std::string> result);

// Wraps a host job of one of the host's result types into an errand job; `convert` gives the
// app event (the job's own type converts to it).
template <class T, class Convert>
ErrandJob errand_job_of(session::HostJob<T> job, Convert convert)
{
    return [job = std::move(job), convert = std::move(convert)]() mutable {
        return convert(std::move(job).run());
    };
}

} // namespace quarnel::tui
