// session/run/account/endpoints.cpp: an account's addresses from its row and its base address.
#include "session/run/account/endpoints.h"

#include "accounts/catalog/fetch/antigravity_models.h"
#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "session/run/account/signin_services.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::session {
namespace {

using accounts::ProviderSpec;

constexpr std::string_view ENDPOINT_MODEL_PLACEHOLDER = "{model}";
constexpr std::string_view ENDPOINT_ACCOUNT_PLACEHOLDER = "{account_id}";

// Trimmed, without any trailing "/"; empty means no base.
std::string_view endpoint_base_clean(std::string_view base)
{
    base = text::trim_unicode_white_space(base);
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return base;
}

bool endpoint_has_account_placeholder(std::string_view text) { return text.find(ENDPOINT_ACCOUNT_PLACEHOLDER) != std::string_view::npos; }

std::string endpoint_replace_first(std::string_view text, std::string_view what, std::string_view with)
{
    const size_t at = text.find(what);
    if (at == std::string_view::npos)
        return std::string(text);
    std::string out(text.substr(0, at));
    out += with;
    out += text.substr(at + what.size());
    return out;
}

// A ChatGPT sign-in's base on the Codex backend, whose requests and lists live under it.
bool endpoint_chatgpt_codex_base(const ProviderSpec& row, std::string_view base)
{
    return row.sign_in == accounts::SignInKind::ChatGptDevice && base.starts_with(accounts::CHATGPT_CODEX_BASE);
}

// The origin of an address with "://": everything before its path.
std::string_view endpoint_origin_of(std::string_view address)
{
    const std::optional<size_t> path = url_path_start(address);
    return path ? address.substr(0, *path) : std::string_view();
}

std::string_view endpoint_path_of(std::string_view address)
{
    const std::optional<size_t> path = url_path_start(address);
    return path ? address.substr(*path) : std::string_view();
}

} // namespace

std::optional<size_t> url_path_start(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    const size_t slash = address.find('/', scheme + 3);
    return slash == std::string_view::npos ? address.size() : slash;
}

std::optional<std::string> url_with_base_origin(std::string_view address, std::string_view base)
{
    base = endpoint_base_clean(base);
    if (base.empty())
        return std::nullopt;
    std::string origin;
    if (base.find("://") != std::string_view::npos) {
        origin = endpoint_origin_of(base);
    } else {
        const std::string_view host = base.substr(0, base.find('/'));
        if (host.empty())
            return std::nullopt;
        origin = "https://" + std::string(host);
    }
    return origin + std::string(endpoint_path_of(address));
}

std::string endpoint_fill_model(std::string_view endpoint_template, std::string_view model)
{
    return endpoint_replace_first(endpoint_template, ENDPOINT_MODEL_PLACEHOLDER, model);
}

std::optional<std::string> base_url_api_root(const ProviderSpec& row, std::string_view base)
{
    const bool takes_root = row.wire_family == accounts::WIRE_CHAT_COMPLETIONS ||
                            row.wire_family == accounts::WIRE_OPENAI_RESPONSES || row.name == "kimi" ||
                            row.name == "custom";
    if (!takes_root || endpoint_has_account_placeholder(row.endpoint))
        return std::nullopt;
    base = endpoint_base_clean(base);
    if (base.empty())
        return std::nullopt;
    std::string root = base.starts_with("http") ? std::string(base) : "https://" + std::string(base);
    if (row.name == "custom") {
        const std::optional<size_t> path = url_path_start(root);
        if (path && *path < root.size())
            return root;
    }
    if (!root.ends_with("/v1"))
        root += "/v1";
    return root;
}

std::string endpoint_for_request(const ProviderSpec& row, std::string_view base, std::string_view model)
{
    base = endpoint_base_clean(base);
    if (row.wire_family == accounts::WIRE_DEVIN_CONNECT) {
        std::string filled = endpoint_fill_model(row.endpoint, model);
        if (std::optional<std::string> moved = url_with_base_origin(filled, base))
            return *moved;
        return filled;
    }
    if (endpoint_chatgpt_codex_base(row, base))
        return std::string(base) + "/responses";
    if (endpoint_has_account_placeholder(row.endpoint)) {
        std::string filled = endpoint_fill_model(row.endpoint, model);
        if (std::optional<std::string> id = accounts::cloudflare_accounts_lookup(base))
            return endpoint_replace_first(filled, ENDPOINT_ACCOUNT_PLACEHOLDER, *id);
        return filled;
    }
    if (std::optional<std::string> root = base_url_api_root(row, base)) {
        switch (row.wire_family) {
        case accounts::WIRE_ANTHROPIC_MESSAGES: return *root + "/messages";
        case accounts::WIRE_OPENAI_RESPONSES: return *root + "/responses";
        default: return *root + "/chat/completions";
        }
    }
    return endpoint_fill_model(row.endpoint, model);
}

std::string usage_url_for_base(const ProviderSpec& row, std::string_view base)
{
    if (row.usage_url.empty())
        return {};
    base = endpoint_base_clean(base);
    if (row.wire_family == accounts::WIRE_DEVIN_CONNECT) {
        if (std::optional<std::string> moved = url_with_base_origin(row.usage_url, base))
            return *moved;
        return std::string(row.usage_url);
    }
    if (base.find("://") != std::string_view::npos && row.usage_url.find("://") != std::string_view::npos)
        return std::string(endpoint_origin_of(base)) + std::string(endpoint_path_of(row.usage_url));
    return std::string(row.usage_url);
}

std::string provider_default_base_url(const ProviderSpec& row, std::string_view given)
{
    if (!given.empty())
        return std::string(given);
    switch (row.sign_in) {
    case accounts::SignInKind::DeviceCode: return device_sign_in_default_base(row.name);
    case accounts::SignInKind::GoogleBrowser: return std::string(accounts::ANTIGRAVITY_PRODUCTION_BASE);
    case accounts::SignInKind::ApiKey:
    case accounts::SignInKind::OpenRouterCode:
    case accounts::SignInKind::ChatGptDevice:
    case accounts::SignInKind::DevinBrowser:
    case accounts::SignInKind::WindsurfToken:
    case accounts::SignInKind::CursorLogin:
    case accounts::SignInKind::OutsideProgram: return {};
    }
    return {};
}

std::expected<ProviderSpec, std::string> custom_provider_requirements(const ProviderSpec& row, std::string_view base,
                                                                      std::string_view api)
{
    // The catalog code checks custom accounts by the same rule; one rule, one home.
    accounts::CatalogCredential given;
    given.base_url = std::string(endpoint_base_clean(base));
    given.api_type = std::string(api);
    return accounts::custom_provider_requirements(row, given);
}

ProviderSpec custom_spec_for_api(const ProviderSpec& row, std::string_view api)
{
    if (row.name != "custom" || !text::ascii_equal_nocase(api, "anthropic"))
        return row;
    ProviderSpec variant = row;
    variant.wire_family = accounts::WIRE_ANTHROPIC_MESSAGES;
    return variant;
}

} // namespace quarnel::session
