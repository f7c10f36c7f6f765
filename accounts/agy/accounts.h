// accounts/agy/accounts.h: finding the agy program, its accounts registry and the model-list cell
// of an agy-cli account; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/agy/registry.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "platform/error.h"

namespace quarnel::accounts {

// The agy program: QUARNEL_AGY when it is set (found only when it names an executable file by
// its absolute path), else a search of PATH.
std::optional<std::string> agy_find_executable(const state::EnvSource& env);

// "agy executable found; sign-in not checked" or "agy executable not found; install agy or
// set QUARNEL_AGY to its absolute path", in the person's language.
std::string agy_program_state_text(const state::EnvSource& env);

// What `auth check` says of an agy-cli account without asking the service: whether agy is
// there, and what the sign-in file of the slot (or of the person's own home for the bare
// account) says. `failed` when the account cannot be used as it stands.
struct AgyCheck {
    bool failed = false;
    std::string text;
    bool operator==(const AgyCheck&) const = default;
};
AgyCheck agy_check_text(const state::EnvSource& env, const state::AccountAddress& address);

// The state of one agy-cli account as `quarnel auth` shows it: `needs_action` when the person has
// something to do before the account can serve (install agy, sign a slot in again).
struct AgyStatusLine {
    bool needs_action = false;
    std::string text;
    bool operator==(const AgyStatusLine&) const = default;
};
AgyStatusLine agy_status_line(const state::EnvSource& env, const state::AccountAddress& address);

// One agy-cli row of the `quarnel auth` table; `signed_out` picks its login column.
struct AgyAccountRow {
    state::AccountAddress address;
    std::string status;
    std::string model;
    bool signed_out = false;
    bool operator==(const AgyAccountRow&) const = default;
};
// The person's own agy account (`plain`) when agy is there or it is the stored default start,
// then one row per slot. A row's model is the first one auth.json keeps for it, else
// `fallback_model`, else "—".
std::vector<AgyAccountRow> agy_account_rows(std::string_view fallback_model, const state::AccountAddress& plain,
                                            const state::EnvSource& env, const AuthStore& store);

// The registry's slots in alias order; agy-cli keeps no selected slot of its own, so `selected`
// stays empty.
struct AgyAccounts {
    size_t slots = 0;
    std::vector<AgyAccountEntry> entries;
    std::optional<std::string> selected;
};
// The agy-cli accounts registry as stored now (read without its lock).
Result<AgyAccounts> agy_accounts_load_selected(const state::EnvSource& env);

// Whether an agy-cli slot's home holds a usable sign-in token.
Result<bool> agy_slot_has_token(const std::filesystem::path& home);

// Whether the Antigravity account's own sign-in is present: the person's own agy token file
// holds a token that has not expired (what the account uses while auth.json holds none).
bool antigravity_signed_in(const state::EnvSource& env);

// The model-list report of one agy-cli account.
struct AgyModelsReport {
    bool ok = false;
    std::string text;
    std::vector<std::string> models;
};

// A write-once cell: empty (pending) until the first fill publishes a report; later fills
// are ignored. Filling runs once: whoever fills first holds the cell's guard while it makes the
// report, and other fillers wait for it. Readers that find it filled read without locking.
class AgyModelsCell {
public:
    // Publishes a given report (not an explicit refresh's). True when this call published it.
    bool fill(AgyModelsReport report);
    // Unless the cell is filled, makes the report with `make` under the guard and publishes it,
    // marked as an explicit refresh's when `explicit_refresh`; a filler that finds the guard
    // taken waits until the report is published. True when this call published it.
    bool fill_once(const std::function<AgyModelsReport()>& make, bool explicit_refresh);
    // The report once filled; null while pending.
    const AgyModelsReport* get() const {
        return m_filled.load(std::memory_order_acquire) ? &m_report : nullptr;
    }
    // The published report; reading a cell that nobody filled is an internal fault that stops
    // the program.
    const AgyModelsReport& published() const;
    // Whether the published report answers an explicit refresh (false while pending).
    bool explicit_refresh() const { return get() && m_explicit_refresh; }

private:
    std::mutex m_fill;
    std::atomic<bool> m_filled{false};
    bool m_explicit_refresh = false;
    AgyModelsReport m_report;
};

// The model-list report of an account (an explicit refresh always publishes one); `forced` renews
// the list even when the catalog is fresh.
using AgyReportFn =
    std::function<AgyModelsReport(const std::string& account, const state::EnvSource& env, bool forced)>;

// The body of the thread "agy-models": fills the cell once with the account's report (made by
// `report`, not forced and not an explicit refresh), then calls `notify`, which tells the
// terminal UI; the sender goes with the thread.
void agy_models_thread(std::function<void()> notify, std::string account, std::shared_ptr<AgyModelsCell> cell,
                       std::unique_ptr<state::EnvSource> env, AgyReportFn report);

} // namespace quarnel::accounts
