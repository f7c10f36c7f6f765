// accounts/agy/accounts.cpp: the agy program and the model-list cell.
#include "accounts/agy/accounts.h"

#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"
#include "state/lang/lang.h"
#include "platform/path_search.h"
#include "platform/thread_name.h"

namespace quarnel::accounts {

std::optional<std::string> agy_find_executable(const state::EnvSource& env) {
    if (auto set = state::env_non_empty(env, "QUARNEL_AGY"))
        return set;
    auto path = env.var("PATH");
    return path ? platform::find_program_on_path("agy", *path) : std::nullopt;
}

std::string agy_program_state_text(const state::EnvSource& env) {
    return std::string(state::translate_ui_text(agy_find_executable(env)
                                             ? "agy executable found; sign-in not checked"
                                             : "agy executable not found; install agy or set QUARNEL_AGY to its absolute path"));
}

Result<AgyAccounts> agy_accounts_load_selected(const state::EnvSource& env) {
    AgyAccounts accounts;
    accounts.entries = QUARNEL_TRY(agy_accounts_registry_load(env)).accounts;
    accounts.slots = accounts.entries.size();
    return accounts;
}

Result<bool> agy_slot_has_token(const std::filesystem::path& home) {
    return agy_token_usable(agy_slot_token_read(home));
}

Result<bool> antigravity_signed_in(const state::EnvSource&) {
    return std::unexpected(Error::not_available("checking the Antigravity sign-in"));
}

bool AgyModelsCell::fill(AgyModelsReport report) {
    return fill_once([&report] { return std::move(report); }, false);
}

bool AgyModelsCell::fill_once(const std::function<AgyModelsReport()>& make, bool explicit_refresh) {
    std::lock_guard lock(m_fill);
    if (m_filled.load(std::memory_order_relaxed))
        return false;
    m_report = make();
    m_explicit_refresh = explicit_refresh;
    m_filled.store(true, std::memory_order_release);
    return true;
}

const AgyModelsReport& AgyModelsCell::published() const {
    const AgyModelsReport* report = get();
    if (!report)
        fatal("published above");
    return *report;
}

AgyModelsReport agy_models_report(const std::string&, const state::EnvSource&) {
    return {false, Error::not_available("listing an agy-cli account's models").message(), {}};
}

void agy_models_thread(std::function<void()> notify, std::string account, std::shared_ptr<AgyModelsCell> cell,
                       std::unique_ptr<state::EnvSource> env, AgyReportFn report) {
    platform::set_current_thread_name("agy-models");
    cell->fill_once([&] { return report(account, *env); }, false);
    if (notify)
        notify();
}

} // namespace quarnel::accounts
