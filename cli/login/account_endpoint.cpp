// cli/login/account_endpoint.cpp: endpoint override rules and the key-less endpoint change.
#include "cli/login/account_endpoint.h"
#include "cli/login/set_aside.h"

#include "ai/http/url.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

constexpr size_t URL_LIMIT = 300;
constexpr auto KIMI_API_HOSTS = text::pack_texts([] {
    return std::to_array<std::string_view>({"https://api.kimi.com", "https://api.moonshot.ai"});
});

Error refused(std::string text) { return Error::invalid(std::move(text)); }

std::string endpoint_without_trailing_slashes(std::string_view text)
{
    std::string_view s = text::trim_unicode_white_space(text);
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

// The URL is the address or a prefix of it that ends where the address has a "/".
bool slash_prefix_of(std::string_view url, std::string_view address)
{
    if (url.empty() || !address.starts_with(url))
        return false;
    return url.size() == address.size() || address[url.size()] == '/';
}

bool is_hex32(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool has_space_or_control(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        const char32_t c = step.code_point;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_unicode_white_space(c))
            return true;
        i += step.length;
    }
    return false;
}

// User information ("user:pass@") before the host.
bool has_credentials(std::string_view url)
{
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::string_view authority = url.substr(from, url.find('/', from) - from);
    return authority.find('@') != std::string_view::npos;
}

Result<EndpointOverride> custom_check(std::string_view url_text, std::string_view api_text)
{
    std::string url = endpoint_without_trailing_slashes(url_text);
    if (url.empty())
        return std::unexpected(refused(std::string(state::translate_ui_text("custom requires a base URL: use --url or /accounts"))));
    if (url.size() > URL_LIMIT || url.find('?') != std::string::npos || url.find('#') != std::string::npos
        || !ai::http::http_url_parse(url) || has_credentials(url))
        return std::unexpected(refused(std::string(
            state::translate_ui_text("the custom base URL must be HTTP(S), without credentials, query or fragment"))));
    const std::string api(text::trim_unicode_white_space(api_text));
    if (api != "openai" && api != "anthropic")
        return std::unexpected(
            refused(std::string(state::translate_ui_text("custom requires an API type: openai or anthropic"))));
    for (const std::string_view suffix : {"/chat/completions", "/messages", "/models"})
        if (url.ends_with(suffix)) {
            url.resize(url.size() - suffix.size());
            break;
        }
    return EndpointOverride{url, api, std::nullopt};
}

Result<EndpointOverride> cloudflare_check(const std::string& url)
{
    std::string_view rest = url;
    if (rest.starts_with(CLOUDFLARE_ACCOUNTS_BASE)) {
        rest.remove_prefix(CLOUDFLARE_ACCOUNTS_BASE.size());
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
    }
    const std::string_view candidate = rest.substr(0, rest.find('/'));
    if (is_hex32(candidate))
        return EndpointOverride{std::string(CLOUDFLARE_ACCOUNTS_BASE) + "/" + std::string(candidate), "", std::nullopt};
    if (url.empty())
        return EndpointOverride{};
    return std::unexpected(refused(state::translate_filled(
        "type the Cloudflare account id (32 hex digits, from the dashboard URL) or {}/<id>", {CLOUDFLARE_ACCOUNTS_BASE})));
}

} // namespace

bool kimi_device_host(std::string_view url)
{
    for (const std::string_view host : KIMI_API_HOSTS)
        if (slash_prefix_of(host, url))
            return true;
    return false;
}

Result<EndpointOverride> endpoint_override_check(const accounts::ProviderSpec& row, std::string_view url_text,
                                                 std::string_view api_text)
{
    if (row.name == "gemini-interactions") {
        if (!url_text.empty())
            return std::unexpected(refused(std::string(state::translate_ui_text(
                "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"))));
        if (!text::trim_unicode_white_space(api_text).empty())
            return std::unexpected(refused(std::string(state::translate_ui_text("--api is only for the custom provider"))));
        return EndpointOverride{};
    }
    if (row.name == "custom")
        return custom_check(url_text, api_text);
    if (!text::trim_unicode_white_space(api_text).empty())
        return std::unexpected(refused(std::string(state::translate_ui_text("--api is only for the custom provider"))));
    std::string url = endpoint_without_trailing_slashes(url_text);
    if (url.size() > 16 && url.ends_with("/chat/completions"))
        url.resize(url.size() - std::string_view("/chat/completions").size());
    if (row.wire_family == accounts::WIRE_ANTHROPIC_MESSAGES && url.size() > 8 && url.ends_with("/messages"))
        url.resize(url.size() - std::string_view("/messages").size());
    if (row.endpoint.find("{account_id}") != std::string_view::npos)
        return cloudflare_check(url);
    if (url.empty() || slash_prefix_of(url, row.endpoint))
        return EndpointOverride{};
    if (row.name == "kimi" && slash_prefix_of(url, KIMI_CODING_ADDRESS))
        return EndpointOverride{std::string(KIMI_CODING_BASE), "", std::nullopt};
    for (const accounts::ProviderSpec& other : accounts::PROVIDER_TABLE) {
        if (other.name == row.name)
            continue;
        if (slash_prefix_of(url, other.endpoint) || (other.name == "kimi" && slash_prefix_of(url, KIMI_CODING_ADDRESS)))
            return std::unexpected(refused(state::translate_filled(
                "{} is the address of `{}` ({}): its keys work only there — choose that provider, or leave the base URL "
                "empty",
                {url, other.name, other.display_name})));
    }
    if (url.size() > URL_LIMIT || has_space_or_control(url) || !(url.starts_with("http://") || url.starts_with("https://")))
        return std::unexpected(refused(std::string(
            state::translate_ui_text("the base URL must be an http(s):// address, e.g. https://host/compatible-mode/v1"))));
    return EndpointOverride{url, "", std::nullopt};
}

std::string account_label(const accounts::ProviderSpec& row, const state::AccountAddress& address)
{
    if (address.alias)
        return std::string(row.display_name) + " (" + *address.alias + ")";
    return std::string(row.display_name);
}

Result<state::AccountAddress> account_address_for(const accounts::ProviderSpec& row, std::optional<std::string_view> alias)
{
    if (!alias || alias->empty())
        return state::AccountAddress{std::string(row.name), std::nullopt};
    std::string_view name = *alias;
    if (name.size() > row.name.size() && name.starts_with(row.name) && name[row.name.size()] == '/')
        name.remove_prefix(row.name.size() + 1);
    const state::AccountAddress address =
        QUARNEL_TRY(state::account_address_parse(std::string(row.name) + "/" + std::string(name)));
    if (address.alias && *address.alias == "env")
        return std::unexpected(refused(state::translate_filled(ENV_ACCOUNT_REFUSAL, {state::account_address_text(address)})));
    return address;
}

Result<std::string> thinking_off_parse(std::string_view text)
{
    if (text == "omit" || text == "disable" || (text.starts_with("native:") && text.size() > 7))
        return std::string(text);
    return std::unexpected(
        refused(state::translate_filled("--thinking-off `{}`: expected omit, disable or native:VALUE", {text})));
}

std::string address_not_written_text(std::string_view error)
{
    return state::translate_filled("address not written down: {}", {error});
}

std::string device_code_host_only_text(std::string_view account)
{
    return state::translate_filled("{} signs in by a device code: its host is {} or {}, no other address",
                                  {account, KIMI_API_HOSTS[0], KIMI_API_HOSTS[1]});
}

Result<std::string> account_endpoint_update(accounts::AuthStore& store, const accounts::ProviderSpec& row,
                                            const state::AccountAddress& address, const EndpointOverride& endpoint)
{
    const std::string account = state::account_address_text(address);
    accounts::AuthEntry* entry = accounts::auth_entry_of(store, address);
    const auto no_key = [&] {
        return std::unexpected(refused(state::translate_filled("no key saved for {}: type the key too", {account})));
    };
    if (!entry)
        return no_key();
    if (entry->api_key()) {
        entry->base = endpoint.url;
        entry->api = endpoint.api;
        if (endpoint.thinking_off)
            entry->thinking_off = *endpoint.thinking_off;
    } else if (const accounts::OAuthCredential* oauth = entry->oauth(); oauth && row.name == "kimi") {
        if (!endpoint.url.empty() && endpoint.url != KIMI_CODING_BASE && endpoint.url != KIMI_SECOND_CODING_BASE)
            return std::unexpected(refused(device_code_host_only_text(account)));
        accounts::OAuthCredential moved = *oauth;
        moved.base = endpoint.url;
        QUARNEL_TRY(accounts::auth_set_credential(store, address, moved));
    } else {
        return no_key();
    }
    if (const Result<void> saved = accounts::auth_save(store); !saved)
        return std::unexpected(refused(address_not_written_text(saved.error().message())));
    const std::string shown =
        endpoint.url.empty() ? std::string(state::translate_ui_text("the provider's own address")) : endpoint.url;
    return login_set_aside_line(store) +
           state::translate_filled("address changed: {} → {}", {account_label(row, address), shown});
}

} // namespace quarnel::cli
