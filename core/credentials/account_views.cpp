// core/credentials/account_views.cpp: credential sources, account descriptions and form checks.
#include "core/credentials/account_views.h"

#include "core/fs/dirs.h"
#include "core/lang/lang.h"

namespace quarnel::core {
namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string ui(std::string_view english) { return std::string(translate_ui_text(english)); }

bool lower_starts_with(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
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

std::optional<std::string_view> provider_env_key_var(const ProviderSpec& spec, const EnvSource& env) {
    for (std::string_view var : spec.key_vars) {
        if (var.empty())
            continue;
        auto value = env.var(var);
        if (value && !is_blank(*value))
            return var;
    }
    return std::nullopt;
}

AccountDescription account_describe(const AuthStore& store, const std::vector<CatalogAccount>& catalog, std::string_view account,
                                    const std::vector<std::string>& models, uint64_t now_s, const EnvSource& env) {
    AccountDescription description;
    description.provider = std::string(account.substr(0, account.find('/')));
    const ProviderSpec* spec = provider_find(description.provider);
    if (spec)
        description.provider_display = std::string(spec->display_name);
    description.models = models;
    if (description.models.empty())
        {
        std::span<const std::string> listed = catalog_account_models(catalog, account);
        description.models.assign(listed.begin(), listed.end());
    }
    auto entries = auth_entries_named(store, account);
    if (!entries.empty()) {
        const AuthEntry& entry = *entries.front();
        if (const OAuthCredential* oauth = entry.oauth()) {
            description.key_state = AccountDescription::KeyState::SignIn;
            description.sign_in_expired = oauth->expires != 0 && oauth->expires / 1000 < now_s;
        } else {
            description.key_state = AccountDescription::KeyState::SavedKey;
        }
    } else if (spec && account.find('/') == std::string_view::npos && provider_env_key_var(*spec, env)) {
        description.key_state = AccountDescription::KeyState::Environment;
    }
    return description;
}

std::string account_source_note(const AuthEntry& entry, const AuthStore&, uint64_t now_s) {
    if (const OAuthCredential* oauth = entry.oauth()) {
        if (oauth->expires != 0 && oauth->expires / 1000 < now_s)
            return ui("sign-in · auth.json · expired");
        return ui("sign-in · auth.json");
    }
    if (entry.access_key)
        return ui("AccessKey · auth.json");
    return ui("key · auth.json");
}

std::string provider_signin_methods(const ProviderSpec& spec) {
    switch (spec.sign_in) {
    case SignInKind::ApiKey:
        if (spec.key_vars[0].empty())
            return ui("API key");
        return ui("API key, or no key here: set ") + std::string(spec.key_vars[0]);
    case SignInKind::OpenRouterCode:
        return ui("browser");
    case SignInKind::DeviceCode:
    case SignInKind::ChatGptDevice:
        return ui("device code, subscription");
    case SignInKind::DevinBrowser:
        return ui("browser, paste the token, subscription");
    case SignInKind::WindsurfToken:
        return ui("paste the token, subscription");
    case SignInKind::CursorLogin:
    case SignInKind::GoogleBrowser:
        return ui("browser, subscription");
    case SignInKind::OutsideProgram:
        return ui(spec.note);
    }
    return {};
}

Result<void> key_sign_in(std::string_view provider, std::string_view, const KeySignInForm& form,
                         const EnvSource& env) {
    if (is_blank(form.key))
        return std::unexpected(Error::invalid(ui("empty key")));
    bool custom = provider == "custom";
    if (custom && !endpoint_is_acceptable(form.endpoint))
        return std::unexpected(Error::invalid(ui("the endpoint must be a public HTTP(S) URL without credentials")));
    if (!custom && form.thinking_off)
        return std::unexpected(Error::invalid(ui("switching reasoning off is only for a custom endpoint")));
    if (!config_dir_from_env(env))
        return std::unexpected(Error::invalid(ui("no home directory found: nowhere to write the account")));
    // FIXME: writing auth.json (keeping what this reader skips) arrives with the credentials subsystem.
    return std::unexpected(Error::not_available("saving accounts in auth.json"));
}

Result<void> access_key_save(std::string_view, std::string_view id, std::string_view secret, const EnvSource& env) {
    if (is_blank(id) || is_blank(secret))
        return std::unexpected(Error::invalid(ui("an AccessKey is a pair: both the ID and the secret")));
    if (!config_dir_from_env(env))
        return std::unexpected(Error::invalid(ui("no home directory found: nowhere to write the AccessKey")));
    return std::unexpected(Error::not_available("saving AccessKeys in auth.json"));
}

ModelsRefreshOutcome account_models_refresh(std::string_view, const EnvSource&) {
    return {false, Error::not_available("refreshing an account's model list").message()};
}

} // namespace quarnel::core
