#include "cli/commands/auth_command.h"

#include "cli/commands/auth_command_login.h"
#include "cli/commands/auth_models.h"
#include "cli/commands/choice_list.h"
#include "core/catalog/model_ref.h"
#include "core/lang/lang.h"

namespace quarnel::cli {

namespace {

void print(OutputSink& out, std::string_view text)
{
    out.write_all(std::string(text) + "\n");
}

void report(OutputSink& out, std::string_view text)
{
    print(out, "quarnel: " + std::string(text));
}

std::string names_joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<std::string> provider_entry_names(const core::AuthStore& store, std::string_view provider)
{
    std::vector<std::string> names;
    for (const core::AuthEntry& entry : store.entries)
        if (entry.provider() == provider)
            names.push_back(entry.key);
    return names;
}

// Saves the fresh store; a failed save is reported and gives 1.
bool saved(const core::AuthStore& store, OutputSink& out)
{
    if (const Result<void> written = core::auth_save(store); !written) {
        report(out, core::translate_filled("not written down: {}", {written.error().message()}));
        return false;
    }
    return true;
}

Result<core::LockedAuthStore> fresh_store(const std::filesystem::path& config_dir, OutputSink& out)
{
    Result<core::LockedAuthStore> locked = core::auth_load_locked(config_dir.string(), LOGOUT_LOCK_WAIT_SECONDS);
    if (!locked)
        report(out, core::translate_filled("not written down: {}", {locked.error().message()}));
    return locked;
}

// Forgets every entry the predicate picks, under the lock; prints what was forgotten.
template <class Pick>
int forget_all(const std::filesystem::path& config_dir, OutputSink& out, Pick pick, std::string_view none_text)
{
    Result<core::LockedAuthStore> locked = fresh_store(config_dir, out);
    if (!locked)
        return 1;
    std::vector<std::string> names;
    for (const core::AuthEntry& entry : locked->store.entries)
        if (pick(entry))
            names.push_back(entry.key);
    if (names.empty()) {
        print(out, none_text);
        return 0;
    }
    for (const std::string& name : names)
        core::auth_remove_key(locked->store, name);
    if (!saved(locked->store, out))
        return 1;
    print(out, core::translate_filled("forgotten: {}", {names_joined(names)}));
    return 0;
}

int forget_one(const core::AccountAddress& address, const std::string& account,
               const std::filesystem::path& config_dir, OutputSink& out)
{
    Result<core::LockedAuthStore> locked = fresh_store(config_dir, out);
    if (!locked)
        return 1;
    const core::AuthRemoval removal = core::auth_remove_account(locked->store, address);
    if (removal.outcome == core::AuthRemoval::Outcome::NotFound) {
        std::string line = core::translate_filled("`{}` was not saved anyway", {account});
        if (const std::vector<std::string> names = provider_entry_names(locked->store, address.provider);
            !names.empty())
            line += core::translate_filled("; {} has: {}", {address.provider, names_joined(names)});
        report(out, line);
        return 0;
    }
    if (!saved(locked->store, out))
        return 1;
    if (removal.promoted_from)
        print(out, core::translate_filled("forgotten: {}; {} became the primary one",
                                          {account, core::account_address_text(*removal.promoted_from)}));
    else
        print(out, core::translate_filled("forgotten: {}", {account}));
    return 0;
}

int logout(const AccountCommandArgs& command, OutputSink& out, const core::AuthStore& store,
           const std::filesystem::path& config_dir, bool stdin_is_console)
{
    if (!command.account) {
        if (command.all)
            return forget_all(config_dir, out, [](const core::AuthEntry&) { return true; },
                              core::translate_ui_text("there were no credentials"));
        if (store.entries.empty()) {
            print(out, core::translate_ui_text("there were no credentials"));
            return 0;
        }
        std::vector<ChoiceRow> rows;
        for (const core::AuthEntry& entry : store.entries)
            rows.push_back({entry.key, entry.oauth() ? "oauth" : "key"});
        const std::variant<std::string, int> chosen =
            choice_list_ask("log out of", "the account", rows, stdin_is_console, out);
        if (const int* code = std::get_if<int>(&chosen))
            return *code;
        const std::string& account = std::get<std::string>(chosen);
        const Result<core::AccountAddress> address = core::account_address_parse(account);
        if (!address) {
            report(out, address.error().message());
            return 2;
        }
        return forget_one(*address, account, config_dir, out);
    }

    std::string account = *command.account;
    Result<core::AccountAddress> address = core::account_address_parse(account);
    if (!address) {
        report(out, address.error().message());
        return 2;
    }
    if (address->alias && *address->alias == "env") {
        report(out, core::translate_filled(
                        "`{}` is a key from an environment variable: auth.json never has such an account", {account}));
        return 2;
    }
    if (command.all) {
        if (address->alias) {
            report(out, core::translate_filled("--all forgets every account of a provider: `logout {} --all`",
                                               {address->provider}));
            return 2;
        }
        const std::string provider = address->provider;
        return forget_all(config_dir, out, [&](const core::AuthEntry& entry) { return entry.provider() == provider; },
                          provider + " had no accounts");
    }
    if (!address->alias && !command.primary) {
        const std::vector<std::string> names = provider_entry_names(store, address->provider);
        if (names.size() >= 2) {
            if (!stdin_is_console) {
                report(out, core::translate_filled(
                                "{} has several accounts: {} — name one, `logout {} --primary` or `logout {} --all`",
                                {address->provider, names_joined(names), address->provider, address->provider}));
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
            address = core::account_address_parse(account);
            if (!address) {
                report(out, address.error().message());
                return 2;
            }
        }
    }
    return forget_one(*address, account, config_dir, out);
}

std::string_view verb_words(AccountVerb verb)
{
    switch (verb) {
    case AccountVerb::Login: return "quarnel login";
    case AccountVerb::Logout: return "quarnel logout";
    case AccountVerb::AuthList: return "quarnel auth";
    case AccountVerb::AuthCheck: return "quarnel auth check";
    case AccountVerb::AuthUse: return "quarnel auth use";
    case AccountVerb::AuthModels: return "quarnel auth models";
    case AccountVerb::AuthBalance: return "quarnel auth balance";
    case AccountVerb::AuthImport: return "quarnel auth import";
    }
    return "quarnel auth";
}

} // namespace

int auth_command(const AccountCommandArgs& command, const core::EnvSource& env, OutputSink& out,
                 const core::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console)
{
    int code = 1;
    if (command.verb == AccountVerb::Logout) {
        code = logout(command, out, store, config_dir, stdin_is_console);
    } else if (command.verb == AccountVerb::AuthModels) {
        code = auth_models_command(command, env, out, store, config_dir);
    } else if (command.verb == AccountVerb::Login) {
        code = auth_login(command, env, out, store, config_dir, stdin_is_console);
    } else {
        std::string what = "`" + std::string(verb_words(command.verb));
        if (command.account)
            what += " " + *command.account;
        what += "`";
        report(out, Error::not_available(what).message());
    }
    out.flush();
    return code;
}

} // namespace quarnel::cli
