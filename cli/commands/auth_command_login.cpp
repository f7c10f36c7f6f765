// cli/commands/auth_command_login.cpp: login of a model provider's account and --access-key.
#include "cli/commands/auth_command_login.h"

#include "cli/login/accesskey.h"
#include "cli/login/account_endpoint.h"
#include "cli/login/key_input.h"
#include "cli/login/post_login_hints.h"
#include "cli/login/post_login_key_check.h"
#include "cli/login/provider_sign_in.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/fetch/devin_migration.h"
#include "accounts/credentials/providers.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

// What a ChatGPT sign-in runs when neither the command nor the provider names a model; an API key
// of the same provider gets no such default.
constexpr std::string_view CHATGPT_SIGN_IN_MODEL = "gpt-6-zider";

void login_print(session::OutputSink& out, std::string_view text)
{
    out.write_all(std::string(text) + "\n");
    out.flush();
}

void login_report(session::OutputSink& out, std::string_view text) { login_print(out, "quarnel: " + std::string(text)); }

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

bool login_is_env_alias(const state::AccountAddress& address) { return address.alias && *address.alias == "env"; }

std::string_view credential_word(const accounts::AuthEntry& entry) { return entry.oauth() ? "oauth" : "key"; }

// Asks to replace the stored account or to name a new alias: the account to sign in, or an
// exit code when the person cancelled or typed a bad alias.
std::variant<state::AccountAddress, int> replace_or_alias(const std::string& question, const accounts::ProviderSpec& row,
                                                         const state::AccountAddress& address, session::OutputSink& out)
{
    out.write_all(question);
    out.flush();
    const std::optional<std::string> line = console_line_read();
    if (!line) {
        login_print(out, "");
        login_print(out, state::translate_ui_text("cancelled"));
        return 2;
    }
    const std::string alias = trimmed(*line);
    if (alias.empty())
        return address;
    Result<state::AccountAddress> typed = account_address_for(row, alias);
    if (!typed) {
        login_report(out, typed.error().message());
        return 2;
    }
    return *typed;
}

// The account to write, after the questions about an account that is already there.
std::variant<state::AccountAddress, int> settle_account(const session::AccountCommandArgs& command, const accounts::ProviderSpec& row,
                                                       const state::AccountAddress& address, const accounts::AuthStore& store,
                                                       bool stdin_is_console, session::OutputSink& out)
{
    // The terminal UI's sign-in names the account it replaces (its card asks "replace" first):
    // nothing is asked on the console.
    if (command.ui_replace)
        return address;
    const accounts::AuthEntry* entry = accounts::auth_entry_of(store, address);
    if (command.import && entry) {
        if (!stdin_is_console) {
            login_report(out, state::translate_filled("{} is already signed in; nothing was written — import into an alias "
                                               "(`{}/NAME`) or run it at a terminal to replace",
                                               {account_label(row, address), address.provider}));
            return 2;
        }
        if (address.alias) {
            std::variant<state::AccountAddress, int> chosen = replace_or_alias(
                state::translate_filled("{} is already signed in ({}). Enter — replace, or type an alias for a new one: ",
                                       {state::account_address_text(address), credential_word(*entry)}),
                row, address, out);
            if (const auto* picked = std::get_if<state::AccountAddress>(&chosen);
                picked && !(*picked == address) && accounts::auth_entry_of(store, *picked)) {
                login_report(out, state::translate_filled("{} is signed in too; nothing was written",
                                                   {state::account_address_text(*picked)}));
                return 2;
            }
            return chosen;
        }
    }
    if (stdin_is_console && !address.alias && !command.key && entry)
        return replace_or_alias(
            state::translate_filled("{} already has a primary account ({}). Enter — replace, or type an alias for a new one: ",
                                   {row.display_name, credential_word(*entry)}),
            row, address, out);
    return address;
}

std::string console_answer(std::string_view question, session::OutputSink& out)
{
    out.write_all(question);
    out.flush();
    return trimmed(console_line_read().value_or(std::string()));
}

int access_key_login(const session::AccountCommandArgs& command, const std::filesystem::path& config_dir,
                     const accounts::AuthStore& store, bool stdin_is_console, session::OutputSink& out)
{
    const std::string account = command.account.value_or("alibaba");
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(account);
    if (!match) {
        login_report(out, match.error().message());
        return 2;
    }
    if (login_is_env_alias(match->address)) {
        login_report(out, state::translate_filled(ENV_ACCOUNT_REFUSAL, {account}));
        return 2;
    }
    if (match->row->name != "alibaba" && match->row->name != "alibaba-plan") {
        login_report(out, state::translate_filled(
                        "--access-key is Alibaba Cloud's: `quarnel login alibaba[/alias] --access-key`, not {}", {account}));
        return 2;
    }
    if (!accounts::auth_entry_of(store, match->address)) {
        login_report(out, state::translate_filled("no account {}: quarnel login {} first", {account, account}));
        return 2;
    }
    const auto pair = accesskey_prompt(stdin_is_console, false, out);
    if (!pair) {
        login_report(out, pair.error());
        return 1;
    }
    if (!*pair)
        return 2;
    return accesskey_save(config_dir, match->address, **pair, out);
}

// What the key check sends: the credential with the endpoint it will be written with.
AccountCredential check_credential_of(const accounts::Credential& credential, const EndpointOverride& endpoint)
{
    AccountCredential check;
    check.api = endpoint.api;
    if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&credential)) {
        check.secret = key->key;
        check.base = endpoint.url;
    } else {
        const accounts::OAuthCredential& oauth = std::get<accounts::OAuthCredential>(credential);
        check.secret = oauth.access;
        check.base = oauth.base;
        check.id = oauth.id;
        check.oauth = true;
    }
    return check;
}

} // namespace

int auth_login(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
               const accounts::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console,
               std::optional<state::AccountAddress>& written_to)
{
    if (command.access_key)
        return access_key_login(command, config_dir, store, stdin_is_console, out);
    const std::string account_text = command.account.value_or(std::string());
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(account_text);
    if (!match) {
        login_report(out, match.error().message());
        return 2;
    }
    const accounts::ProviderSpec& row = *match->row;
    if (login_is_env_alias(match->address)) {
        login_report(out, state::translate_filled(ENV_ACCOUNT_REFUSAL, {account_text}));
        return 2;
    }
    if (command.import && row.sign_in != accounts::SignInKind::CursorLogin) {
        login_report(out, state::translate_filled("--import is only for cursor (cursor-agent's sign-in), not {}", {row.name}));
        return 2;
    }
    std::variant<state::AccountAddress, int> settled =
        settle_account(command, row, match->address, store, stdin_is_console, out);
    if (const int* code = std::get_if<int>(&settled))
        return *code;
    const state::AccountAddress address = std::get<state::AccountAddress>(settled);

    // Endpoint settings: the stored ones stand in for options not given.
    if (row.name == "gemini-interactions" && command.url) {
        login_report(out, state::translate_ui_text("gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"));
        return 2;
    }
    std::string url = command.url.value_or(accounts::auth_base_of(store, address));
    std::string api = command.api.value_or(accounts::auth_api_type_of(store, address));
    if (row.name == "custom" && stdin_is_console) {
        if (url.empty())
            url = console_answer(state::translate_ui_text("base URL (e.g. https://host/v1): "), out);
        if (api.empty())
            api = console_answer(state::translate_ui_text("API type (openai/anthropic): "), out);
    }
    Result<EndpointOverride> endpoint = endpoint_override_check(row, url, api);
    if (!endpoint) {
        login_report(out, endpoint.error().message());
        return 2;
    }
    if (row.name == "kimi" && !command.key && !endpoint->url.empty() && endpoint->url != KIMI_CODING_BASE) {
        login_report(out, device_code_host_only_text(state::account_address_text(address)));
        return 2;
    }
    if (command.thinking_off) {
        if (row.name != "custom") {
            login_report(out, state::translate_ui_text("--thinking-off is only for the custom provider"));
            return 2;
        }
        Result<std::string> thinking = thinking_off_parse(*command.thinking_off);
        if (!thinking) {
            login_report(out, thinking.error().message());
            return 2;
        }
        endpoint->thinking_off = *thinking;
    }

    // The session's own address, when the UI gave one, is where the new key must work.
    EndpointOverride check_endpoint = *endpoint;
    if (command.session_url)
        if (Result<EndpointOverride> session_endpoint = endpoint_override_check(row, *command.session_url, api))
            check_endpoint.url = session_endpoint->url;
    const LoginOptions options{command.key, command.paste, command.import, command.key_prompt};
    const ConsoleWriter writer = [&out](std::string_view text) {
        out.write_all(text);
        out.flush();
    };
    OAuthResult<SignInOutcome> signed_in = provider_sign_in(row, options, env, stdin_is_console, writer);
    if (!signed_in) {
        login_report(out, signed_in.error());
        return 1;
    }

    accounts::Credential credential;
    if (const std::string* key = std::get_if<std::string>(&*signed_in)) {
        credential = accounts::ApiKeyCredential{*key};
    } else {
        accounts::OAuthCredential oauth = std::get<accounts::OAuthCredential>(*signed_in);
        // A device-code sign-in that brought no address of its own keeps the stored one.
        const accounts::AuthEntry* before = accounts::auth_entry_of(store, address);
        const accounts::OAuthCredential* stored = before ? before->oauth() : nullptr;
        if (!endpoint->url.empty())
            oauth.base = endpoint->url;
        else if (oauth.base.empty() && row.sign_in == accounts::SignInKind::DeviceCode && !command.url && stored
                 && !stored->base.empty() && (row.name != "kimi" || kimi_device_host(stored->base)))
            oauth.base = stored->base;
        credential = std::move(oauth);
    }
    // The new credential is tried before anything is written; only a refused identity stops, and,
    // for a key the UI asked in place of a refused one, a key the provider refuses too: written
    // down, it would only send the waiting turn into the same refusal.
    if (!command.no_check) {
        if (command.key_prompt)
            trouble_class_set(TroubleClass::None);
        if (key_check_run(row, check_credential_of(credential, check_endpoint), command.import, out, env))
            return 1;
        if (command.key_prompt && (trouble_class() == TroubleClass::Key || trouble_class() == TroubleClass::Access))
            return 1;
    }

    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir.string(), LOGIN_LOCK_WAIT_SECONDS);
    if (!locked) {
        login_report(out, state::translate_filled("account not written down: {}", {locked.error().message()}));
        return 1;
    }
    accounts::AuthStore& fresh = locked->store;
    const auto line_to_out = [&out](std::string_view line) -> Result<void> {
        out.write_all(line);
        out.flush();
        return {};
    };
    if (accounts::devin_credentials_migrate(fresh, address, line_to_out)) {
        login_report(out, state::translate_ui_text("not overwriting it — move or remove that account first"));
        return 2;
    }
    const bool is_key = std::holds_alternative<accounts::ApiKeyCredential>(credential);
    if (const Result<void> set = accounts::auth_set_credential(fresh, address, std::move(credential)); !set) {
        login_report(out, set.error().message());
        return 2;
    }
    if (is_key) {
        accounts::auth_set_base(fresh, address, endpoint->url);
        accounts::auth_set_api_type(fresh, address, endpoint->api);
        if (endpoint->thinking_off)
            accounts::auth_set_thinking_off(fresh, address, *endpoint->thinking_off);
    }
    if (command.interactions_history != session::InteractionsHistory::NotGiven)
        accounts::auth_set_interactions_store(fresh, address, command.interactions_history == session::InteractionsHistory::Cloud);
    if (command.model)
        accounts::auth_note_model(fresh, address, *command.model);
    else if (row.sign_in == accounts::SignInKind::ChatGptDevice && row.default_model.empty() && !is_key)
        accounts::auth_note_model(fresh, address, std::string(CHATGPT_SIGN_IN_MODEL));
    if (const Result<void> saved = accounts::auth_save(fresh); !saved) {
        login_report(out, state::translate_filled("account not written down: {}", {saved.error().message()}));
        return 1;
    }
    written_to = address;
    if (std::optional<std::string> aside = accounts::auth_set_aside_note(fresh))
        login_report(out, *aside);
    login_print(out, state::translate_filled("signed in: {} → {}", {account_label(row, address), fresh.path}));
    if (row.name == "gemini-interactions")
        login_print(out, state::translate_ui_text(accounts::auth_history_mode(fresh, address)
                                               ? "Cloud history: Google stores Interactions for chaining"
                                               : "Local history: Google receives prompts but is asked not to store "
                                                 "Interaction objects"));
    login_start_hints(row, address, command.model, env, out);
    if (command.import)
        login_print(out, state::translate_ui_text("note: quarnel and cursor-agent now share one refresh token; if the service "
                                           "rotates it, the side that refreshes second must sign in again"));
    // The AccessKey pair is asked for after auth.json is released, so no other process waits on
    // the person's typing; the offer reads the store as it was written.
    const accounts::AuthStore written = fresh;
    locked = std::unexpected(Error::invalid("released"));
    const accounts::AccessKeyConsole console{
        [&]() -> std::optional<accounts::AccessKeyPair> {
            const auto pair = accesskey_prompt(true, true, out);
            if (!pair) {
                login_report(out, pair.error());
                return std::nullopt;
            }
            return *pair;
        },
        [&](const state::AccountAddress& at, const accounts::AccessKeyPair& pair) {
            (void)accesskey_save(config_dir, at, pair, out);
        }};
    // The pair goes with a key the person typed, not one given with --key.
    accounts::alibaba_accesskey_offer(row.name, address, written, {stdin_is_console, is_key && !command.key}, env,
                                      console);
    return 0;
}

} // namespace quarnel::cli
