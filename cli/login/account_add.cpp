#include "cli/login/account_add.h"
#include "cli/login/set_aside.h"

#include "cli/login/account_endpoint.h"
#include "cli/login/web_services.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "accounts/web/url.h"

namespace quarnel::cli {

namespace {

// The endpoint writer's answer, its set-aside line (which the store tells) kept apart.
AccountAddAnswer answer_of(const accounts::AuthStore& store, std::string text)
{
    return AccountAddAnswer{accounts::auth_set_aside_note(store), text.substr(login_set_aside_line(store).size())};
}

Result<AccountAddAnswer> service_account_add(std::string_view shown, const std::string& account,
                                        const AccountAddOptions& options, const state::EnvSource& env)
{
    const state::AccountAddress address = QUARNEL_TRY(state::account_address_parse(account));
    if (address.alias && *address.alias == "env")
        return std::unexpected(Error::invalid(state::translate_filled(
            "`{}` is a key from an environment variable: auth.json never has such an account", {account})));
    const std::string url(text::trim_unicode_white_space(options.url.value_or(std::string())));
    if (!url.empty() && !accounts::web_normalize_url(url))
        return std::unexpected(
            Error::invalid(std::string(state::translate_ui_text("the endpoint must be a public HTTP(S) URL without credentials"))));
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir)
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text("no home directory found"))));

    accounts::LockedAuthStore locked = QUARNEL_TRY(accounts::auth_load_locked(dir->string(), ACCOUNT_ADD_LOCK_WAIT_SECONDS));
    const std::string key(text::trim_unicode_white_space(options.key.value_or(std::string())));
    if (!key.empty()) {
        QUARNEL_TRY(accounts::auth_set_credential(locked.store, address, accounts::ApiKeyCredential{key}));
        accounts::auth_set_base(locked.store, address, url);
    } else {
        const accounts::AuthEntry* entry = accounts::auth_entry_of(std::as_const(locked.store), address);
        if (!entry || !entry->api_key())
            return std::unexpected(Error::invalid(std::string(state::translate_ui_text("type an API key for this account"))));
        accounts::auth_set_base(locked.store, address, url);
    }
    if (const Result<void> saved = accounts::auth_save(locked.store); !saved)
        return std::unexpected(Error::invalid(account_not_written_text(saved.error().message())));
    return AccountAddAnswer{accounts::auth_set_aside_note(locked.store),
                            state::translate_filled("service key written down: {} → {}", {shown, locked.store.path})};
}

Result<AccountAddAnswer> provider_account_add(std::string_view provider, const std::string& account,
                                         const AccountAddOptions& options, const state::EnvSource& env)
{
    const accounts::ProviderMatch match = QUARNEL_TRY(accounts::find_provider_by_name(account));
    const accounts::ProviderSpec& row = *match.row;
    EndpointOverride endpoint = QUARNEL_TRY(
        endpoint_override_check(row, options.url.value_or(std::string()), options.api.value_or(std::string())));
    const std::string key(text::trim_unicode_white_space(options.key.value_or(std::string())));
    if (row.name == "gemini-interactions" && key.empty())
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text("empty key"))));
    if (options.thinking_off) {
        if (row.name != "custom")
            return std::unexpected(Error::invalid(
                std::string(state::translate_ui_text("turning reasoning off is set only for the custom provider"))));
        endpoint.thinking_off = QUARNEL_TRY(thinking_off_parse(*options.thinking_off));
    }
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir)
        return std::unexpected(
            Error::invalid(std::string(state::translate_ui_text("no home directory found: nowhere to write the account"))));
    accounts::LockedAuthStore locked = QUARNEL_TRY(accounts::auth_load_locked(dir->string(), ACCOUNT_ADD_LOCK_WAIT_SECONDS));
    const bool keyless_custom =
        row.name == "custom" && !accounts::auth_entry_of(std::as_const(locked.store), match.address);
    if (key.empty() && !keyless_custom)
        return answer_of(locked.store, QUARNEL_TRY(account_endpoint_update(locked.store, row, match.address, endpoint)));
    QUARNEL_TRY(accounts::auth_set_credential(locked.store, match.address, accounts::ApiKeyCredential{key}));
    accounts::auth_set_base(locked.store, match.address, endpoint.url);
    accounts::auth_set_api_type(locked.store, match.address, endpoint.api);
    if (endpoint.thinking_off)
        accounts::auth_set_thinking_off(locked.store, match.address, *endpoint.thinking_off);
    if (const Result<void> saved = accounts::auth_save(locked.store); !saved)
        return std::unexpected(Error::invalid("account not written down: " + saved.error().message()));
    (void)provider;
    return AccountAddAnswer{accounts::auth_set_aside_note(locked.store),
                            "key written down: " + account_label(row, match.address) + " → " + locked.store.path};
}

} // namespace

std::string account_not_written_text(std::string_view error)
{
    return state::translate_filled("account not written down: {}", {error});
}

Result<std::string> account_add(std::string_view provider, std::optional<std::string_view> alias,
                                const AccountAddOptions& options, const state::EnvSource& env)
{
    const AccountAddAnswer answer = QUARNEL_TRY(account_add_apply(provider, alias, options, env));
    return answer.set_aside ? "quarnel: " + *answer.set_aside + "\n" + answer.line : answer.line;
}

Result<AccountAddAnswer> account_add_apply(std::string_view provider, std::optional<std::string_view> alias,
                                           const AccountAddOptions& options, const state::EnvSource& env)
{
    std::string account(provider);
    if (alias && !text::trim_unicode_white_space(*alias).empty())
        account += "/" + std::string(*alias);
    if (const WebService* service = web_service_find(provider))
        return service_account_add(service->name, account, options, env);
    if (provider == "linear")
        return service_account_add("linear", account, options, env);
    return provider_account_add(provider, account, options, env);
}

} // namespace quarnel::cli
