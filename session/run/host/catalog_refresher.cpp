// session/run/host/catalog_refresher.cpp: the back-off of catalog refreshes and the Antigravity
// account description.
#include "session/run/host/catalog_refresher.h"

#include <algorithm>
#include <utility>

#include "accounts/agy/models_list.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "accounts/credentials/auth_store.h"
#include "agent/run/run_state.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::session {
namespace {

constexpr uint64_t BACKOFF_FIRST_SECONDS = 60;
constexpr uint64_t BACKOFF_MOST_SECONDS = 3600;
// 60 shifted by 6 is 3840, already past the cap of 3600, so a larger shift would gain nothing and
// could overflow.
constexpr uint32_t BACKOFF_MOST_SHIFT = 6;

std::optional<uint64_t> system_seconds_now() {
    using namespace std::chrono;
    const auto since = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    if (since < 0)
        return std::nullopt;
    return static_cast<uint64_t>(since);
}

// The outside programs keep their own lists: they are never fetched here.
bool is_outside_program_account(std::string_view account) {
    // agy-cli must match whole or up to a slash, while any account beginning with claude-code is
    // taken.
    return account == "agy-cli" || account.starts_with("agy-cli/") || account.starts_with("claude-code");
}

// Fresh: the section exists, was dated, and is younger than the limit. A system clock before
// 1970 cannot say the section is old, so it counts as fresh.
bool catalog_section_fresh(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                           const CatalogClock& clock) {
    const auto section = std::ranges::find(catalog, account, &accounts::CatalogAccount::address);
    // A stamp of 0 means the section was never dated, so it is fetched like a missing one.
    if (section == catalog.end() || section->updated == 0)
        return false;
    const std::optional<uint64_t> now = clock.system_seconds ? clock.system_seconds() : system_seconds_now();
    if (!now)
        return true;
    // The first test covers a stamp ahead of the clock, which counts as fresh; without it the
    // unsigned subtraction would wrap to a huge age.
    return *now < section->updated || *now - section->updated < CATALOG_FRESH_SECONDS;
}

// Forgets the account together with its failures, so its next failure waits 60 seconds again.
void slot_clear(BackoffSlot& slot) { slot = BackoffSlot{}; }

} // namespace

CatalogClock catalog_clock_standard() {
    CatalogClock clock;
    clock.system_seconds = system_seconds_now;
    return clock;
}

Result<uint64_t> catalog_fetch_standard(std::string_view account, const state::EnvSource& env) {
    std::string last_line;
    // Keeps only the last line that is not blank. The command reports its progress through this
    // sink, and that line becomes the error text if the refresh fails.
    const accounts::CatalogTextSink sink = [&last_line](std::string_view line) -> Result<void> {
        const std::string_view trimmed = text::trim_unicode_white_space(line);
        if (!trimmed.empty())
            last_line = std::string(trimmed);
        return {};
    };
    const accounts::CatalogRefreshOutcome outcome = accounts::catalog_command_run(account, env, sink);
    if (outcome.not_refreshed)
        return std::unexpected(Error::invalid(last_line.empty() ? std::string(account) + ": the model list was not renewed"
                                                                : last_line));
    // The count comes from reading the catalog back after the refresh, and covers this account's
    // models alone.
    const auto catalog = accounts::models_catalog_read_or_empty(state::config_dir_from_env(env));
    return static_cast<uint64_t>(accounts::catalog_account_models(catalog, account).size());
}

CatalogRefresher catalog_refresher_new(const state::EnvSource& env) {
    CatalogRefresher refresher;
    refresher.catalog_dir = state::config_dir_from_env(env);
    // Cloned because the refresher may be used long after the caller's environment is gone.
    refresher.env = std::shared_ptr<const state::EnvSource>(env.clone_box());
    return refresher;
}

uint64_t catalog_backoff_seconds(uint32_t failures_before) {
    // The wait doubles with each earlier failure: 0 gives 60 seconds, 1 gives 120, 5 gives 1920,
    // and from 6 on the cap of 3600 holds.
    return std::min(BACKOFF_FIRST_SECONDS << std::min(failures_before, BACKOFF_MOST_SHIFT), BACKOFF_MOST_SECONDS);
}

CatalogRefreshAnswer catalog_refresh(CatalogRefresher& refresher, std::string_view account, bool forced) {
    if (is_outside_program_account(account))
        return {};
    // Read before the fetch, so the wait is counted from the start of the attempt and a slow fetch
    // uses up part of it.
    const auto now = refresher.clock.monotonic();
    if (!forced) {
        const auto catalog = accounts::models_catalog_read_or_empty(refresher.catalog_dir);
        if (catalog_section_fresh(catalog, account, refresher.clock)) {
            // A fresh section ends the back-off of unforced requests. The slot is cleared
            // whichever account it was holding; the forced slot is left alone.
            slot_clear(refresher.normal_slot);
            return {};
        }
    }
    // Forced and unforced requests back off separately, so failures of one kind do not hold up the
    // other. A forced request skips the freshness test but still has to wait out its own slot.
    BackoffSlot& slot = forced ? refresher.forced_slot : refresher.normal_slot;
    // Each slot remembers one account, so the wait applies only to the account that failed last;
    // another one is tried at once.
    if (slot.account == account && slot.not_before && *slot.not_before > now)
        return {};

    // Static, so the reference below stays valid when the refresher carries no environment.
    static const state::InjectedEnv no_environment;
    const state::EnvSource& env = refresher.env ? *refresher.env : no_environment;
    Result<uint64_t> fetched = refresher.fetch ? refresher.fetch(account, env)
                                               : std::unexpected(Error::not_available("refreshing a catalog"));
    if (fetched) {
        slot_clear(slot);
        // The number beside the flag has two meanings: the count of models after a success, the
        // seconds to wait after a failure.
        return {true, *fetched};
    }
    // A different account takes the slot over and counts from zero. If a fails, then b, the record
    // of a is gone and its next failure waits 60 seconds.
    if (slot.account != account) {
        slot.account = std::string(account);
        slot.failures = 0;
    }
    // Worked out before the count goes up, so the first failure waits 60 seconds and the second
    // 120.
    const uint64_t delay = catalog_backoff_seconds(slot.failures);
    slot.not_before = now + std::chrono::seconds(delay);
    ++slot.failures;
    return {false, delay};
}

std::function<bool(std::string_view)> catalog_refresher_callable(std::shared_ptr<CatalogRefresher> refresher) {
    // Copies of the callable share one refresher and so one back-off. It makes unforced requests
    // only, and a false answer covers a fresh list, a running wait and a failed fetch alike.
    return [refresher = std::move(refresher)](std::string_view account) {
        return catalog_refresh(*refresher, account, false).refreshed;
    };
}

std::function<bool(std::string_view, std::string_view)> catalog_lists_model_callable(const state::EnvSource& env) {
    // The directory is fixed when the callable is made, but the catalog is read at each call, so a
    // refresh in between is seen.
    return [config_dir = state::config_dir_from_env(env)](std::string_view account, std::string_view model) {
        const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
        return std::ranges::any_of(accounts::catalog_account_models(catalog, account), [model](const std::string& listed) {
            // Accepts the exact name or a longer one continuing after a dash: "m" matches "m-1",
            // but not "m1", nor "m-" with nothing after the dash.
            return listed == model || (listed.size() > model.size() + 1 && listed.starts_with(model) &&
                                       listed[model.size()] == '-');
        });
    };
}

void catalog_run_services_install(agent::LoopRunState& run, const state::EnvSource& env) {
    // Each run gets a refresher of its own, so its back-off starts empty.
    run.catalog_refresher = catalog_refresher_callable(std::make_shared<CatalogRefresher>(catalog_refresher_new(env)));
    run.catalog_lists_model = catalog_lists_model_callable(env);
}

// --- Antigravity CLI accounts -------------------------------------------------------------

std::string agy_error_line(std::string_view error) {
    auto line_of = [](std::string_view line) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        return std::string(line);
    };
    const size_t first_end = error.find('\n');
    const std::string_view first = error.substr(0, first_end);
    // The first line is the answer unless it holds a tab and more text follows; then the last line
    // is taken. "a\tb\nc\nfailed\n" gives "failed".
    if (first.find('\t') == std::string_view::npos || first_end == std::string_view::npos)
        return line_of(first);
    std::string_view rest = error;
    // Drops one closing newline, or the last line would come out empty.
    if (rest.ends_with('\n'))
        rest.remove_suffix(1);
    const size_t last_start = rest.rfind('\n');
    // With no newline left the search gives npos, and adding 1 wraps to 0, so the whole remainder
    // is the line.
    return line_of(rest.substr(last_start + 1));
}

AgyCatalogReport agy_catalog_describe(const state::EnvSource& env, std::string_view account, bool forced,
                                      const AgyModelsFetch& fetch, const CatalogClock& clock) {
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
    AgyCatalogReport report;
    // No back-off here: a stale section is fetched on each call, and a forced call fetches even a
    // fresh one.
    if (forced || !catalog_section_fresh(catalog, account, clock)) {
        Result<void> fetched = fetch ? fetch(env, account)
                                     : std::unexpected(Error::not_available("fetching an agy-cli account's models"));
        if (fetched) {
            report.status = AgyCatalogStatus::Fetched;
            // The copy read above predates the fetch, so it is read again. After a failure the old
            // copy stays and is what gets described.
            catalog = accounts::models_catalog_read_or_empty(config_dir);
        } else {
            report.status = AgyCatalogStatus::Failed;
            report.error = fetched.error().message();
        }
    }
    const accounts::AuthStore store = accounts::auth_load_from_env(env).value_or(accounts::AuthStore{});
    const std::optional<uint64_t> now = clock.system_seconds ? clock.system_seconds() : system_seconds_now();
    // An unreadable clock is passed on as 0.
    report.description = accounts::account_describe(store, catalog, accounts::AccountDescribeRequest{std::string(account), {}, 0},
                                                    now.value_or(0), accounts::ModelNotesWanted::Yes);
    if (report.status == AgyCatalogStatus::Failed) {
        // The error comes from the agy program: shown as one safe line.
        std::string note;
        text::push_sanitized_text(agy_error_line(report.error), note);
        // The stale notice is added only if older models are there to show; otherwise the note is
        // the error alone.
        if (!accounts::catalog_account_models(catalog, account).empty())
            note += state::translate_ui_text("; last known agy models (stale)");
        report.description.source_note = std::move(note);
    }
    return report;
}

accounts::AgyModelsReport agy_catalog_models_report(const std::string& account, const state::EnvSource& env,
                                                    bool forced) {
    std::string listing;
    // The fetch given here keeps the raw listing on the side, as the description holds only the
    // parsed models. It is called during this statement, so capturing the local by reference is
    // enough.
    const AgyCatalogReport described = agy_catalog_describe(
        env, account, forced, [&listing](const state::EnvSource& source, std::string_view name) -> Result<void> {
            Result<std::string> fetched = accounts::agy_models_fetch(name, source);
            if (!fetched)
                return std::unexpected(std::move(fetched.error()));
            listing = std::move(*fetched);
            return {};
        });
    accounts::AgyModelsReport report;
    // A list that was fresh enough to need no fetch also counts as ok.
    report.ok = described.status != AgyCatalogStatus::Failed;
    for (const accounts::AccountModelRow& row : described.description.models)
        report.models.push_back(row.name);
    if (report.ok) {
        // Empty when no fetch was made, even though the report is ok and its models are filled.
        report.text = std::move(listing);
        if (report.text.ends_with('\n'))
            report.text.pop_back();
    } else {
        // The note already holds the error as one sanitized line, with the stale notice where it
        // applies.
        report.text = described.description.source_note;
    }
    return report;
}

} // namespace quarnel::session
