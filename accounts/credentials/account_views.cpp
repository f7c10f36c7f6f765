// accounts/credentials/account_views.cpp: account source notes, the add-account form's checks and the
// captured model-list refresh.
#include "accounts/credentials/account_views.h"

#include "state/models/model_ref.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "state/fs/dirs.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"

namespace quarnel::accounts {
namespace {

bool views_is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool lower_starts_with(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (text::ascii_lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// An http(s) address with a host and no user name or password in it.
bool endpoint_is_acceptable(std::string_view url) {
    std::string_view rest;
    if (lower_starts_with(url, "https://"))
        rest = url.substr(8);
    else if (lower_starts_with(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    if (authority.find_first_of(" \t\r\n") != std::string_view::npos)
        return false;
    return authority.front() != ':';
}

} // namespace

std::optional<std::string_view> provider_env_key_var(const ProviderSpec& spec, const state::EnvSource& env) {
    for (std::string_view var : spec.key_vars) {
        if (var.empty())
            continue;
        auto value = env.var(var);
        if (value && !views_is_blank(*value))
            return var;
    }
    return std::nullopt;
}

std::string account_source_note(const AuthStore& store, const state::AccountAddress& account, uint64_t now_s) {
    const bool aliased = account.alias.has_value();
    if (account.provider == "claude-code")
        return state::ui_text(aliased ? "Sign-in uses a private Claude profile, selected by email"
                          : "External Claude home; sign-in here selects a private profile");
    if (account.provider == "agy-cli")
        return state::ui_text(aliased ? "Private agy-cli slot; agy runs commands and edits files under its own permissions"
                          : "agy runs commands and edits files under its own permissions; sign in using agy itself");
    if (account.provider == "codex")
        return state::ui_text(aliased ? "A drovik profile or a codex-auth account; the token is codex's file"
                          : "External Codex home; sign-in here renews that home");
    if (account.alias == "env")
        return state::ui_text("Environment credential; server acceptance not checked");
    for (const AuthEntry& entry : store.entries) {
        if (!state::provider_ref_matches(account, entry.key))
            continue;
        const OAuthCredential* oauth = entry.oauth();
        if (!oauth)
            return state::ui_text("Key saved; server acceptance not checked");
        // now * 1000 past 64 bits lies after every expiry.
        const bool expired = oauth->expires != 0 &&
                             (now_s > UINT64_MAX / 1000 || oauth->expires <= now_s * 1000);
        if (!expired)
            return state::ui_text("Subscription saved; server acceptance not checked");
        return state::ui_text(oauth->refresh.empty() ? "Token expired; sign in again" : "Token expired; refresh needed on next request");
    }
    return state::ui_text("No saved credential; environment or sign-in required");
}

Result<void> key_sign_in_check(std::string_view provider, const KeySignInForm& form, const state::EnvSource& env) {
    bool custom = provider == "custom";
    // A custom endpoint may be a server that takes no key, as the command line's sign-in allows;
    // any other form with only an address changes the saved account's (the writer refuses when
    // none is saved).
    if (views_is_blank(form.key) && !form.saved_account && !custom && views_is_blank(form.endpoint))
        return std::unexpected(Error::invalid(state::ui_text("empty key")));
    if (custom && !endpoint_is_acceptable(form.endpoint))
        return std::unexpected(Error::invalid(state::ui_text("the endpoint must be a public HTTP(S) URL without credentials")));
    if (!custom && form.thinking_off)
        return std::unexpected(Error::invalid(state::ui_text("switching reasoning off is only for a custom endpoint")));
    if (!state::config_dir_from_env(env))
        return std::unexpected(Error::invalid(state::ui_text("no home directory found: nowhere to write the account")));
    return {};
}

CatalogCapture catalog_refresh_capture(std::string_view account, const state::EnvSource& env) {
    std::string captured;
    const CatalogTextSink sink = [&captured](std::string_view text) -> Result<void> {
        captured += text;
        return {};
    };
    const CatalogRefreshOutcome outcome = catalog_command_run(account, env, sink);
    std::string text;
    text::utf8_append_lossy(text, captured);
    return {outcome.not_refreshed, std::string(text::trim_unicode_white_space(text))};
}

ModelsRefreshOutcome account_models_refresh(std::string_view account, const state::EnvSource& env) {
    CatalogCapture captured = catalog_refresh_capture(account, env);
    return {!captured.failed, std::move(captured.text)};
}

} // namespace quarnel::accounts
