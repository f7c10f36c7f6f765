#include "cli/commands/auth_command.h"

#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/config_import.h"
#include "accounts/credentials/providers.h"
#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/pools_write.h"
#include "cli/commands/auth_accounts.h"
#include "cli/commands/auth_check.h"
#include "cli/commands/auth_command_login.h"
#include "cli/commands/auth_models.h"
#include "cli/commands/balance_query.h"
#include "cli/commands/choice_list.h"
#include "state/fs/atomic_write.h"
#include "state/fs/dirs.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::cli {

namespace {

void auth_print(session::OutputSink& out, std::string_view text)
{
    out.write_all(std::string(text) + "\n");
}

void auth_report(session::OutputSink& out, std::string_view text)
{
    auth_print(out, "quarnel: " + std::string(text));
}

// Account names as shown: a name typed or read from auth.json may hold controls, shown not obeyed.
std::string account_shown(std::string_view name) { return std::string(text::display_safe_text(name)); }

std::string names_joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + account_shown(name);
    return text;
}

std::vector<std::string> provider_entry_names(const accounts::AuthStore& store, std::string_view provider)
{
    std::vector<std::string> names;
    for (const accounts::AuthEntry& entry : store.entries)
        if (entry.provider() == provider)
            names.push_back(entry.key);
    return names;
}

// Saves the fresh store; a failed save is reported and gives 1.
bool saved(accounts::AuthStore& store, session::OutputSink& out)
{
    if (const Result<void> written = accounts::auth_save(store); !written) {
        auth_report(out, state::translate_filled("not written down: {}", {written.error().message()}));
        return false;
    }
    if (std::optional<std::string> aside = accounts::auth_set_aside_note(store))
        auth_report(out, *aside);
    return true;
}

Result<accounts::LockedAuthStore> fresh_store(const std::filesystem::path& config_dir, session::OutputSink& out)
{
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir.string(), LOGOUT_LOCK_WAIT_SECONDS);
    if (!locked)
        auth_report(out, state::translate_filled("not written down: {}", {locked.error().message()}));
    return locked;
}

// Forgets every entry the predicate picks, under the lock; prints what was forgotten.
template <class Pick>
int forget_all(const std::filesystem::path& config_dir, session::OutputSink& out, Pick pick, std::string_view none_text)
{
    Result<accounts::LockedAuthStore> locked = fresh_store(config_dir, out);
    if (!locked)
        return 1;
    std::vector<std::string> names;
    for (const accounts::AuthEntry& entry : locked->store.entries)
        if (pick(entry))
            names.push_back(entry.key);
    if (names.empty()) {
        auth_print(out, none_text);
        return 0;
    }
    for (const std::string& name : names)
        accounts::auth_remove_key(locked->store, name);
    if (!saved(locked->store, out))
        return 1;
    auth_print(out, state::translate_filled("forgotten: {}", {names_joined(names)}));
    return 0;
}

// The accounts of a provider whose bare name was typed alone, found under the lock.
struct SeveralAccounts {
    std::vector<std::string> names;
};

// Forgets one account under the lock. With `bare_alone` (a provider's bare name without
// --primary) the provider's accounts are counted in the store read under the lock, so that an
// account saved meanwhile by another process is seen: with several nothing is forgotten and
// their names come back.
std::variant<int, SeveralAccounts> forget_one(const state::AccountAddress& address, const std::string& account,
                                              const std::filesystem::path& config_dir, session::OutputSink& out,
                                              accounts::AccountConfigChange& change, bool bare_alone = false)
{
    Result<accounts::LockedAuthStore> locked = fresh_store(config_dir, out);
    if (!locked)
        return 1;
    if (bare_alone)
        if (std::vector<std::string> names = provider_entry_names(locked->store, address.provider); names.size() >= 2)
            return SeveralAccounts{std::move(names)};
    const accounts::AuthRemoval removal = accounts::auth_remove_account(locked->store, address);
    if (removal.outcome == accounts::AuthRemoval::Outcome::NotFound) {
        std::string line = state::translate_filled("`{}` was not saved anyway", {account_shown(account)});
        if (const std::vector<std::string> names = provider_entry_names(locked->store, address.provider);
            !names.empty())
            line += state::translate_filled("; {} has: {}", {account_shown(address.provider), names_joined(names)});
        auth_report(out, line);
        return 0;
    }
    if (!saved(locked->store, out))
        return 1;
    if (removal.promoted_from) {
        const std::string promoted = state::account_address_text(*removal.promoted_from);
        auth_print(out, state::translate_filled("forgotten: {}; {} became the primary one", {account_shown(account), account_shown(promoted)}));
        // The pools and catalogs that named the promoted account follow it to its new name.
        change.rename = std::pair{promoted, address.provider};
    }
    else
        auth_print(out, state::translate_filled("forgotten: {}", {account_shown(account)}));
    return 0;
}

// `change` gets the names that the other configuration files forget after a logout that ends
// with 0 (under --all those of the store passed in, else the account text, found or not), and
// the rename of an account promoted to its provider's primary.
int logout(const session::AccountCommandArgs& command, session::OutputSink& out, const accounts::AuthStore& store,
           const std::filesystem::path& config_dir, bool stdin_is_console, accounts::AccountConfigChange& change)
{
    if (!command.account) {
        if (command.all)
            for (const accounts::AuthEntry& entry : store.entries)
                change.drop.push_back(entry.key);
        if (command.all)
            return forget_all(config_dir, out, [](const accounts::AuthEntry&) { return true; },
                              state::translate_ui_text("there were no credentials"));
        if (store.entries.empty()) {
            auth_print(out, state::translate_ui_text("there were no credentials"));
            return 0;
        }
        std::vector<ChoiceRow> rows;
        for (const accounts::AuthEntry& entry : store.entries)
            rows.push_back({entry.key, entry.oauth() ? "oauth" : "key"});
        const std::variant<std::string, int> chosen =
            choice_list_ask("log out of", "the account", rows, stdin_is_console, out);
        if (const int* code = std::get_if<int>(&chosen))
            return *code;
        const std::string& account = std::get<std::string>(chosen);
        const Result<state::AccountAddress> address = state::account_address_parse(account);
        if (!address) {
            auth_report(out, address.error().message());
            return 2;
        }
        change.drop = {account};
        return std::get<int>(forget_one(*address, account, config_dir, out, change));
    }

    std::string account = *command.account;
    Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address) {
        auth_report(out, address.error().message());
        return 2;
    }
    if (address->alias && *address->alias == "env") {
        auth_report(out, state::translate_filled(
                        "`{}` is a key from an environment variable: auth.json never has such an account", {account_shown(account)}));
        return 2;
    }
    if (command.all) {
        if (address->alias) {
            auth_report(out, state::translate_filled("--all forgets every account of a provider: `logout {} --all`",
                                               {account_shown(address->provider)}));
            return 2;
        }
        const std::string provider = address->provider;
        for (const accounts::AuthEntry& entry : store.entries)
            if (entry.provider() == provider)
                change.drop.push_back(entry.key);
        return forget_all(config_dir, out, [&](const accounts::AuthEntry& entry) { return entry.provider() == provider; },
                          account_shown(provider) + " had no accounts");
    }
    change.drop = {account};
    if (!address->alias && !command.primary) {
        std::variant<int, SeveralAccounts> forgotten = forget_one(*address, account, config_dir, out, change, true);
        if (const int* code = std::get_if<int>(&forgotten))
            return *code;
        const std::vector<std::string>& names = std::get<SeveralAccounts>(forgotten).names;
        if (!stdin_is_console) {
            auth_report(out, state::translate_filled(
                            "{} has several accounts: {} — name one, `logout {} --primary` or `logout {} --all`",
                            {account_shown(address->provider), names_joined(names), account_shown(address->provider), account_shown(address->provider)}));
            return 2;
        }
        std::vector<ChoiceRow> rows;
        for (const std::string& name : names)
            rows.push_back({name, name.find('/') == std::string::npos ? "primary" : "extra"});
        const std::variant<std::string, int> chosen =
            choice_list_ask("log out of", "the account", rows, stdin_is_console, out);
        if (const int* code = std::get_if<int>(&chosen))
            return *code;
        account = std::get<std::string>(chosen);
        address = state::account_address_parse(account);
        if (!address) {
            auth_report(out, address.error().message());
            return 2;
        }
        change.drop = {account};
    }
    return std::get<int>(forget_one(*address, account, config_dir, out, change));
}

int auth_import_verb(const session::AccountCommandArgs& command, session::OutputSink& out,
                     const std::filesystem::path& config_dir)
{
    const Result<std::filesystem::path> source = accounts::auth_import(command.account, accounts::running_inside_wsl());
    if (!source) {
        auth_report(out, source.error().message());
        return 2;
    }
    const Result<accounts::ImportReport> report = accounts::config_import(*source, config_dir, command.dry_run);
    if (!report) {
        auth_report(out, report.error().message());
        // A directory with nothing to import is a wrong source, as an unknown `from` is.
        return report.error().kind() == ErrorKind::NotFound ? 2 : 1;
    }
    if (report->set_aside_note)
        auth_report(out, *report->set_aside_note);
    out.write_all(accounts::import_report_render(*source, config_dir, *report, command.dry_run));
    return 0;
}

// A fresh sign-in gives the account a new key: the pools' marks against the old one go, for the
// account the login wrote (an alias typed at its question names another than the command line)
// and for the one the command line names.
void key_marks_clear_after_login(const session::AccountCommandArgs& command, int code,
                                 const std::optional<state::AccountAddress>& signed_in, const state::EnvSource& env)
{
    if (code != 0 || command.verb != session::AccountVerb::Login)
        return;
    std::vector<std::string> names;
    if (signed_in)
        names.push_back(state::account_address_text(*signed_in));
    if (command.account)
        if (const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(*command.account))
            names.push_back(state::account_address_text(match->address));
    if (names.empty())
        return;
    if (const std::optional<std::filesystem::path> data = state::data_dir_from_env(env))
        accounts::pool_cooldowns_forget_keys(names, *data);
}

} // namespace

int auth_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                 const accounts::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console)
{
    int code = 1;
    std::optional<state::AccountAddress> signed_in;
    switch (command.verb) {
    case session::AccountVerb::Logout: {
        accounts::AccountConfigChange change;
        code = logout(command, out, store, config_dir, stdin_is_console, change);
        if (code == 0 && (!change.drop.empty() || change.rename)) {
            accounts::pools_apply_account_change(config_dir, change,
                                                 [&](const std::string& line) { auth_print(out, line); });
            if (const Result<bool> removed = accounts::models_catalog_remove_accounts(
                    config_dir, change.drop, LOGOUT_LOCK_WAIT_SECONDS, change.rename);
                !removed)
                auth_print(out, state::translate_filled("{} was not written: {}",
                                                        {accounts::MODELS_TOML_NAME, removed.error().message()}));
        }
        // A logout that wrote nothing still clears what killed writers left: their temporary
        // copies of auth.json may hold the key being logged out of.
        state::sweep_temp_files_of(config_dir / "auth.json");
        break;
    }
    case session::AccountVerb::AuthCheck: code = auth_check_command(command, env, out, store); break;
    case session::AccountVerb::AuthModels: code = auth_models_command(command, env, out, store, config_dir); break;
    case session::AccountVerb::AuthBalance: code = auth_balance_command(command, env, out, stdin_is_console, config_dir); break;
    case session::AccountVerb::AuthList: code = auth_list_command(env, out, store); break;
    case session::AccountVerb::AuthUse: code = auth_use_command(command, env, out, config_dir); break;
    case session::AccountVerb::AuthImport: code = auth_import_verb(command, out, config_dir); break;
    case session::AccountVerb::Login:
        code = auth_login(command, env, out, store, config_dir, stdin_is_console, signed_in);
        break;
    }
    key_marks_clear_after_login(command, code, signed_in, env);
    out.flush();
    return code;
}

} // namespace quarnel::cli
