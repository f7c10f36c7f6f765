// accounts/agy/accounts.cpp: the agy program and the model-list cell.
#include "accounts/agy/accounts.h"


#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"
#include "accounts/usage/backend_usability.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "platform/path_search.h"
#include "platform/thread_name.h"

namespace quarnel::accounts {

std::optional<std::string> agy_find_executable(const state::EnvSource& env) {
    // A set QUARNEL_AGY alone decides, PATH is then not searched: a relative name would run
    // whatever the working directory holds under it.
    if (std::optional<std::string> set = env.var("QUARNEL_AGY")) {
        if (set->starts_with('/') && platform::is_executable_file(*set))
            return set;
        return std::nullopt;
    }
    auto path = env.var("PATH");
    return path ? platform::find_program_on_path("agy", *path) : std::nullopt;
}

std::string agy_program_state_text(const state::EnvSource& env) {
    return std::string(state::translate_ui_text(agy_find_executable(env)
                                             ? "agy executable found; sign-in not checked"
                                             : "agy executable not found; install agy or set QUARNEL_AGY to its absolute path"));
}

AgyCheck agy_check_text(const state::EnvSource& env, const state::AccountAddress& address) {
    if (!agy_find_executable(env))
        return {true, agy_program_state_text(env)};
    AgyTokenRead read = AgyTokenNoFile{};
    if (address.alias) {
        const std::optional<AgySlot> slot = agy_accounts_find(env, address);
        if (!slot)
            return {true, agy_no_slot_message(address)};
        read = agy_slot_token_read(slot->home);
        // A slot whose token is gone cannot serve until it is signed in again; only the
        // person's own agy may keep a sign-in we cannot see.
        if (std::holds_alternative<AgyTokenNoFile>(read))
            return {true, state::translate_filled("signed out ({}) — run `quarnel login {}`",
                                                  {slot->email, state::account_address_text(address)})};
    } else if (const std::optional<std::filesystem::path> home = agy_own_home(env)) {
        read = agy_token_status_read(*home);
    }
    if (const AgyTokenError* error = std::get_if<AgyTokenError>(&read))
        return {true, error->message};
    const AgyTokenStatus* status = std::get_if<AgyTokenStatus>(&read);
    if (!status)
        return {false, agy_program_state_text(env)};
    if (!agy_token_usable(read))
        return {true, std::string(state::translate_ui_text("agy token expired; sign in using agy itself"))};
    return {false, status->email ? state::translate_filled("agy signed in · {}", {*status->email})
                                 : std::string(state::translate_ui_text("agy signed in"))};
}

AgyStatusLine agy_status_line(const state::EnvSource& env, const state::AccountAddress& address) {
    if (!agy_find_executable(env))
        return {true, agy_program_state_text(env)};
    const std::string account = state::account_address_text(address);
    if (!address.alias) {
        const std::optional<std::filesystem::path> home = agy_own_home(env);
        const AgyTokenRead read = home ? agy_token_status_read(*home) : AgyTokenRead{AgyTokenNoFile{}};
        const AgyTokenStatus* status = std::get_if<AgyTokenStatus>(&read);
        if (!status)
            return {false, agy_program_state_text(env)};
        if (status->expired && !status->has_refresh)
            return {true, std::string(state::translate_ui_text("agy token expired; sign in using agy itself"))};
        if (!status->email)
            return {false, agy_program_state_text(env)};
        return {false, state::translate_filled("agy executable found; signed in ({})", {*status->email})};
    }
    const std::optional<AgySlot> slot = agy_accounts_find(env, address);
    if (!slot)
        return {true, agy_no_slot_message(address)};
    const AgyTokenRead read = agy_slot_token_read(slot->home);
    if (const AgyTokenError* error = std::get_if<AgyTokenError>(&read))
        return {true, error->message};
    const AgyTokenStatus* status = std::get_if<AgyTokenStatus>(&read);
    if (!status)
        return {true, state::translate_filled("signed out ({}) — run `quarnel login {}`", {slot->email, account})};
    if (status->expired && !status->has_refresh)
        return {true, state::translate_filled("token expired ({}) — run `quarnel login {}`", {slot->email, account})};
    return {false, state::translate_filled("agy slot ready ({})", {status->email.value_or(slot->email)})};
}

std::vector<AgyAccountRow> agy_account_rows(std::string_view fallback_model, const state::AccountAddress& plain,
                                            const state::EnvSource& env, const AuthStore& store) {
    const bool found = agy_find_executable(env).has_value();
    std::vector<AgySlot> slots;
    if (const Result<AgyAccounts> registry = agy_accounts_load_selected(env))
        slots = agy_slots_from_accounts(registry->entries, env);
    const auto model_of = [&](const state::AccountAddress& address) {
        if (const std::vector<std::string> models = auth_models_of(store, address); !models.empty())
            return models.front();
        return fallback_model.empty() ? std::string("—") : std::string(fallback_model);
    };
    std::vector<AgyAccountRow> rows;
    const std::optional<state::AccountAddress> current = auth_use_address(store);
    if (found || (current && *current == plain)) {
        AgyStatusLine status = agy_status_line(env, plain);
        if (status.needs_action)
            status.text = agy_program_state_text(env);
        rows.push_back({plain, std::move(status.text), model_of(plain),
                        signed_out_is_marked(state::account_address_text(plain))});
    }
    for (const AgySlot& slot : slots) {
        const Result<state::AccountAddress> address = state::account_address_parse("agy-cli/" + slot.alias);
        if (!address)
            continue;
        const bool signed_out =
            signed_out_is_marked(state::account_address_text(*address)) || !agy_slot_has_token(slot.home).value_or(false);
        rows.push_back({*address,
                        state::translate_filled(signed_out ? "private profile · {} · signed out" : "private profile · {}",
                                                {slot.email}),
                        model_of(*address), signed_out});
    }
    return rows;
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

bool antigravity_signed_in(const state::EnvSource& env) {
    return agy_file_token_usable(env);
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

void agy_models_thread(std::function<void()> notify, std::string account, std::shared_ptr<AgyModelsCell> cell,
                       std::unique_ptr<state::EnvSource> env, AgyReportFn report) {
    platform::set_current_thread_name("agy-models");
    cell->fill_once([&] { return report(account, *env, false); }, false);
    if (notify)
        notify();
}

} // namespace quarnel::accounts
