#include "cli/commands/auth_accounts.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/agy/accounts.h"
#include "accounts/agy/registry.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/sources.h"
#include "cli/codex/codex_auth.h"
#include "session/run/host/codex_rows.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

void line(session::OutputSink& out, std::string_view text) { out.write_all(std::string(text) + "\n"); }

// A column of the account table: names, labels and models come from auth.json, the codex and
// agy files, so their controls are shown, not obeyed.
std::string padded(std::string_view text, size_t columns)
{
    std::string result(text::display_safe_text(text));
    for (size_t count = text::utf8_char_count(result); count < columns; ++count)
        result += ' ';
    return result;
}

// The first of the provider's key variables that is set and not blank.
std::optional<std::string_view> env_key_variable(const accounts::ProviderSpec& row, const state::EnvSource& env)
{
    for (std::string_view name : row.key_vars) {
        if (name.empty())
            continue;
        if (const std::optional<std::string> value = env.var(name);
            value && !text::trim_unicode_white_space(*value).empty())
            return name;
    }
    return std::nullopt;
}

state::AccountAddress env_address(std::string_view provider)
{
    return state::AccountAddress{std::string(provider), std::string("env")};
}

// The account a run without --provider and --model starts from: a key in the environment
// first, in table order; else the stored `use` account.
std::optional<state::AccountAddress> default_start(const state::EnvSource& env, const accounts::AuthStore& store)
{
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
        if (env_key_variable(row, env))
            return env_address(row.name);
    return accounts::auth_use_address(store);
}

struct AccountRow {
    std::string account;
    std::string login;
    std::string source;
    std::string model;
};

std::string row_model(const accounts::AuthStore& store, const state::AccountAddress& address,
                      const accounts::ProviderSpec& spec)
{
    if (const std::vector<std::string> models = accounts::auth_models_of(store, address); !models.empty())
        return models.front();
    if (!spec.default_model.empty())
        return std::string(spec.default_model);
    return "—";
}

// A sign-in is named by the label stored with it, else by the e-mail address in its access token.
std::string auth_source_label(const accounts::OAuthCredential* sign_in)
{
    if (!sign_in)
        return "auth.json";
    const std::optional<std::string> name = accounts::sign_in_account_name(*sign_in);
    if (!name)
        return "auth.json";
    // The label came with the sign-in's answer: it must not act on the terminal.
    std::string label = "auth.json · ";
    text::push_sanitized_text(*name, label);
    return label;
}

AccountRow entry_row(const accounts::AuthStore& store, const accounts::AuthEntry& entry,
                     const accounts::ProviderSpec& spec)
{
    const Result<state::AccountAddress> address = state::account_address_parse(entry.key);
    return {entry.key, entry.oauth() ? "oauth" : "key", auth_source_label(entry.oauth()),
            address ? row_model(store, *address, spec) : "—"};
}

bool is_default(std::string_view account, const std::optional<state::AccountAddress>& start)
{
    if (!start)
        return false;
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    return address && address->provider == start->provider && address->alias == start->alias;
}

std::vector<AccountRow> provider_rows(const accounts::ProviderSpec& spec, const state::EnvSource& env,
                                      const accounts::AuthStore& store,
                                      const std::vector<accounts::CredentialSource>& outside)
{
    std::vector<AccountRow> rows;
    // The person's own agy and its slots, each with what agy's token file says of it.
    if (spec.name == "agy-cli") {
        for (accounts::AgyAccountRow& row :
             accounts::agy_account_rows(spec.default_model, state::AccountAddress{std::string(spec.name), std::nullopt},
                                        env, store))
            rows.push_back({state::account_address_text(row.address), row.signed_out ? "—" : "oauth",
                            std::move(row.status), std::move(row.model)});
        return rows;
    }
    // The Codex profiles live in the codex program's files.
    if (spec.name == "codex") {
        for (const accounts::CredentialSource& source : outside)
            if (std::string_view(source.address).substr(0, source.address.find('/')) == spec.name)
                rows.push_back({source.address, source.subscription && !source.signed_out ? "oauth" : "—",
                                source.label, "—"});
        return rows;
    }
    if (const std::optional<std::string_view> variable = env_key_variable(spec, env)) {
        const state::AccountAddress address = env_address(spec.name);
        rows.push_back({state::account_address_text(address), "key", std::string(*variable),
                        row_model(store, address, spec)});
    }
    const auto of_provider = [&](const accounts::AuthEntry& entry) {
        return entry.provider() == spec.name || (spec.name == "cloudflare" && entry.provider() == "clef");
    };
    for (const accounts::AuthEntry& entry : store.entries)
        if (entry.key == spec.name)
            rows.push_back(entry_row(store, entry, spec));
    if (rows.empty()) {
        if (spec.name == "muse" && accounts::muse_auth_load(env))
            rows.push_back({"muse", "oauth", "muse/auth.json", row_model(store, env_address("muse"), spec)});
        else
            rows.push_back({std::string(spec.name), "—", "none", "—"});
    }
    for (const accounts::AuthEntry& entry : store.entries)
        if (of_provider(entry) && entry.key != spec.name)
            rows.push_back(entry_row(store, entry, spec));
    return rows;
}

} // namespace

int auth_list_command(const state::EnvSource& env, session::OutputSink& out, const accounts::AuthStore& store)
{
    const std::optional<state::AccountAddress> start = default_start(env, store);
    std::vector<accounts::CredentialSource> outside = accounts::credential_sources_list(env, std::nullopt);
    // The Codex sign-ins live in the codex program's home, drovik's profiles and codex-auth's
    // registry; they are read again here, from the default account, so that a home whose file
    // cannot be taken says why under the table.
    std::erase_if(outside, [](const accounts::CredentialSource& row) {
        return std::string_view(row.address).substr(0, row.address.find('/')) == "codex";
    });
    const std::vector<Error> codex_unread = session::codex_accounts_list(env, start, outside, codex_sign_in_readers());
    std::string text = "  " + padded("account", 20) + " " + padded("login", 6) + " " + padded("source", 32) + " model\n";
    for (const accounts::ProviderSpec& spec : accounts::PROVIDER_TABLE)
        for (const AccountRow& row : provider_rows(spec, env, store, outside))
            text += std::string(is_default(row.account, start) ? "●" : " ") + " " + padded(row.account, 20) + " " +
                    padded(row.login, 6) + " " + padded(row.source, 32) + " " + std::string(text::display_safe_text(row.model)) + "\n";
    const auto service_row = [&](const accounts::CredentialSource& source, std::string_view use) {
        text += "  " + padded(source.address, 20) + " " + padded("key", 6) + " " + padded(source.label, 32) + " " +
                std::string(use) + "\n";
    };
    for (const accounts::CredentialSource& source : accounts::web_key_sources(env, store, std::nullopt))
        service_row(source, state::translate_ui_text("web only"));
    for (const accounts::CredentialSource& source : accounts::linear_credential_describe(env, store, std::nullopt))
        service_row(source, state::translate_ui_text("issues only"));
    for (const Error& unread : codex_unread)
        if (unread.kind() != ErrorKind::NotAvailable)
            text += "  codex: " + std::string(text::display_safe_text(unread.message())) + "\n";
    if (start)
        text += std::string(state::translate_ui_text(
                    "● — `quarnel` without flags starts from it: a key in the environment as `provider/env`, "
                    "otherwise `auth use`")) +
                "\n";
    text += "\n" + state::translate_filled("storage: {}", {store.path}) + "\n";
    text += std::string(state::translate_ui_text(
                "sign in: quarnel login provider[/alias]; log out: quarnel logout provider[/alias] | --all; start "
                "without flags: quarnel auth use account")) +
            "\n";
    out.write_all(text);
    return 0;
}

int auth_use_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                     session::OutputSink& out, const std::filesystem::path& config_dir)
{
    if (!command.account) {
        line(out, "quarnel: " + std::string(state::translate_ui_text(
                                    "name the account: quarnel auth use provider[/alias]")));
        return 2;
    }
    const std::string& account = *command.account;
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(account);
    if (!match) {
        line(out, "quarnel: " + match.error().message());
        return 2;
    }
    if (match->address.alias && *match->address.alias == "env") {
        line(out, "quarnel: " + state::translate_filled(
                                    "`{}` is a key from an environment variable: auth.json never has such an account",
                                    {account}));
        return 2;
    }
    if (match->row->name == "agy-cli") {
        // Its accounts live in the Antigravity slot registry, never in auth.json; what is missing
        // for the account to start at all is said first.
        if (!accounts::agy_find_executable(env)) {
            line(out, "quarnel: " + accounts::agy_program_state_text(env));
            return 2;
        }
        if (match->address.alias && !accounts::agy_accounts_find(env, match->address)) {
            line(out, "quarnel: " + accounts::agy_no_slot_message(match->address));
            return 2;
        }
        line(out, "quarnel: " + state::translate_filled("{} is not stored in auth.json; run `quarnel --model "
                                                        "<MODEL>@{}` or set `default = \"<MODEL>@{}\"` in settings.toml",
                                                        {account, account, account}));
        return 2;
    }
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir.string(), AUTH_USE_LOCK_WAIT_SECONDS);
    if (!locked) {
        line(out, "quarnel: " + state::translate_filled("not written down: {}", {locked.error().message()}));
        return 1;
    }
    if (const Result<void> set = accounts::auth_set_use(locked->store, match->address); !set) {
        line(out, "quarnel: " + set.error().message() + ": " +
                      state::translate_filled("sign in `quarnel login {}`", {account}));
        return 2;
    }
    if (const Result<void> written = accounts::auth_save(locked->store); !written) {
        line(out, "quarnel: " + state::translate_filled("not written down: {}", {written.error().message()}));
        return 1;
    }
    // The save moved a damaged file aside: the accounts that did not read are only there now.
    if (const std::optional<std::string> aside = accounts::auth_set_aside_note(locked->store))
        line(out, "quarnel: " + *aside);
    std::string model;
    if (!match->row->default_model.empty())
        model = match->row->default_model;
    else if (const std::vector<std::string> models = accounts::auth_models_of(locked->store, match->address);
             !models.empty())
        model = models.front();
    else
        model = state::translate_ui_text("model: --model NAME");
    line(out, state::translate_filled("default start: {} ({})", {account, text::display_safe_text(model)}));
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
        if (const std::optional<std::string_view> variable = env_key_variable(row, env)) {
            line(out, state::translate_filled(
                          "attention: {} is set in the environment — while it is there, a run without flags starts "
                          "from {}",
                          {*variable, state::account_address_text(env_address(row.name))}));
            break;
        }
    return 0;
}

} // namespace quarnel::cli
