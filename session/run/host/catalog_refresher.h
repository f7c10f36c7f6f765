// session/run/host/catalog_refresher.h: whether to fetch an account's model list again, with a
// back-off after failures, and the Antigravity account description that renews its list first.
// A CatalogRefresher is used by one thread at a time; agy_catalog_describe by any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/agy/accounts.h"
#include "accounts/credentials/describe_account.h"
#include "platform/error.h"
#include "state/env_source.h"

namespace quarnel::agent {
struct LoopRunState;
}

namespace quarnel::session {

// A catalog section younger than this counts as fresh.
inline constexpr uint64_t CATALOG_FRESH_SECONDS = 21600;

// The clocks the refresher reads; tests swap them.
struct CatalogClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    // Seconds since 1970; none when the system clock stands before 1970.
    std::function<std::optional<uint64_t>()> system_seconds;
};
CatalogClock catalog_clock_standard();

// Fetches and stores an account's catalog; the value is the fetch's own result (the number of
// models now listed for the account).
using CatalogFetch = std::function<Result<uint64_t>(std::string_view account, const state::EnvSource& env)>;
Result<uint64_t> catalog_fetch_standard(std::string_view account, const state::EnvSource& env);

struct BackoffSlot {
    std::string account; // empty when none
    std::optional<std::chrono::steady_clock::time_point> not_before;
    uint32_t failures = 0;
};

struct CatalogRefreshAnswer {
    bool refreshed = false;
    uint64_t value = 0; // the back-off delay in seconds after a failure, the fetch's value after a success

    bool operator==(const CatalogRefreshAnswer&) const = default;
};

// One per run; its slots live in memory only, so a new run starts with no back-off.
struct CatalogRefresher {
    BackoffSlot normal_slot;
    BackoffSlot forced_slot;
    std::optional<std::filesystem::path> catalog_dir; // whose models.toml tells freshness
    std::shared_ptr<const state::EnvSource> env;      // what the fetch reads
    CatalogFetch fetch = catalog_fetch_standard;
    CatalogClock clock = catalog_clock_standard();
};

// A run's refresher: the environment's configuration directory, the standard fetch and clocks.
CatalogRefresher catalog_refresher_new(const state::EnvSource& env);

// Refreshes the catalog of PROVIDER or PROVIDER/ALIAS unless it is fresh (ordinary requests
// only) or the account is still backing off; the outside programs (agy-cli, claude-code) are
// never fetched.
CatalogRefreshAnswer catalog_refresh(CatalogRefresher& refresher, std::string_view account, bool forced);

// The delay after `failures_before` failures in a row: 60 s doubled per failure, 3600 s from
// the seventh on.
uint64_t catalog_backoff_seconds(uint32_t failures_before);

// The refresher in the form the agent's run state keeps: true when the catalog was refreshed.
std::function<bool(std::string_view account)> catalog_refresher_callable(std::shared_ptr<CatalogRefresher> refresher);

// Whether the account's section of the environment's models.toml, read at each call, lists the
// model: by its name, or with any "-" suffix after it ("MODEL-high" lists MODEL, and so does
// "MODEL-preview").
std::function<bool(std::string_view account, std::string_view model)> catalog_lists_model_callable(
    const state::EnvSource& env);

// A run that talks to its account's own server gets both: the model list renewed beside the
// turns once it has grown old, and the Antigravity re-check's test of whether the renewed list
// names the model. The one-shot run and the JSON-RPC server install them here, so neither has
// one without the other.
void catalog_run_services_install(agent::LoopRunState& run, const state::EnvSource& env);

// --- Antigravity CLI accounts -------------------------------------------------------------

enum class AgyCatalogStatus : uint8_t { Fetched = 0, Failed = 1, Fresh = 2 };

struct AgyCatalogReport {
    accounts::AccountDescription description;
    AgyCatalogStatus status = AgyCatalogStatus::Fresh;
    std::string error; // empty unless Failed
};

// Fetches an agy-cli account's model list into models.toml; tests swap it.
using AgyModelsFetch = std::function<Result<void>(const state::EnvSource& env, std::string_view account)>;

// Renews the account's catalog unless it is fresh (and not forced) and describes the account;
// a failed renewal shows one line of its error in the description's note, marked as the last
// known list when the catalog still lists models for the account.
AgyCatalogReport agy_catalog_describe(const state::EnvSource& env, std::string_view account, bool forced,
                                      const AgyModelsFetch& fetch, const CatalogClock& clock = catalog_clock_standard());

// The model-list report of an agy-cli account for the account views, renewed through
// agy_catalog_describe with `agy models`: the listing's lines after a fetch, the description's
// one-line note after a failure; the models are the account's rows either way.
accounts::AgyModelsReport agy_catalog_models_report(const std::string& account, const state::EnvSource& env,
                                                    bool forced);

// The line of an error text shown in place of the status: the first line, or the last one when
// the first holds a tab.
std::string agy_error_line(std::string_view error);

} // namespace quarnel::session
