// cli/login/post_login_key_check.cpp: the key check of a login and of `auth check`.
#include "cli/login/post_login_key_check.h"

#include <chrono>

#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "cli/login/provider_sign_in.h"
#include "cli/oauth/requests.h"
#include "cli/oauth/token_text.h"
#include "accounts/catalog/fetch/antigravity_models.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "state/lang/lang.h"

namespace quarnel::cli {

namespace {

constexpr uint64_t ANSWER_LIMIT = accounts::CATALOG_ANSWER_LIMIT;
constexpr uint64_t SMALL_ANSWER_LIMIT = accounts::KEY_CHECK_ANSWER_LIMIT;
constexpr auto GET_TIMEOUT = std::chrono::seconds(15);

constexpr std::string_view TEXT_ACCEPTED = "key accepted";
constexpr std::string_view TEXT_NOT_THROUGH = "the check did not go through";
constexpr std::string_view TEXT_INTERACTIONS = "the Gemini Interactions key is checked on the first turn";
constexpr std::string_view TEXT_NO_CHEAP_ADDRESS =
    "key written down; there is nothing to check it with — the service has no cheap address";
constexpr std::string_view TEXT_WHOSE = "the service did not say whose the token is";
constexpr std::string_view TEXT_OTHER_USER =
    "cursor-agent's token belongs to another user than the service reports; nothing was written";

thread_local TroubleClass t_trouble = TroubleClass::None;

KeyCheckVerdict passed(std::string_view text) { return {KeyCheckKind::Passed, std::string(state::translate_ui_text(text))}; }
KeyCheckVerdict attention(std::string text) { return {KeyCheckKind::Attention, std::move(text)}; }

accounts::CatalogCredential catalog_credential(const AccountCredential& credential)
{
    accounts::CatalogCredential out;
    out.key = credential.secret;
    out.base_url = credential.base;
    out.api_type = credential.api;
    out.organization_id = credential.id;
    out.sign_in = credential.oauth;
    return out;
}

// The row's usage address, on the account's own server when its base names one.
std::string usage_url_of(const accounts::ProviderSpec& row, const AccountCredential& credential)
{
    return url_with_origin_of(row.usage_url, credential.base);
}

KeyCheckVerdict status_verdict(const std::expected<CheckAnswer, std::string>& answer)
{
    if (!answer)
        return attention(answer.error());
    if (answer->status == 200)
        return passed(TEXT_ACCEPTED);
    return attention(auth_status_message(answer->status, TEXT_NOT_THROUGH));
}

// The identity after its last "|", or the whole text.
std::string_view after_last_bar(std::string_view identity)
{
    const size_t bar = identity.rfind('|');
    return bar == std::string_view::npos ? identity : identity.substr(bar + 1);
}

// Proves that an imported cursor-agent token belongs to the user cursor-agent recorded.
std::optional<KeyCheckVerdict> cursor_identity_check(const accounts::ProviderSpec& row, const AccountCredential& credential)
{
    const std::string usage = usage_url_of(row, credential);
    const size_t slash = usage.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string url = usage.substr(0, slash) + "/GetMe";
    trouble_class_set(TroubleClass::None);
    const accounts::CatalogRequestResult answer =
        accounts::catalog_service_post(accounts::WIRE_CURSOR, catalog_credential(credential), url, SMALL_ANSWER_LIMIT);
    if (!answer)
        return attention(answer.error());
    if (answer->status != 200)
        return attention(auth_status_message(answer->status, TEXT_NOT_THROUGH));
    std::optional<std::string> reported = json_top_level_string(answer->body, "authId");
    if (!reported)
        reported = json_top_level_string(answer->body, "auth_id");
    if (!reported || reported->empty())
        return attention(std::string(state::translate_ui_text(TEXT_WHOSE)));
    const std::string& expected = credential.id;
    if (!expected.empty() && (*reported == expected || after_last_bar(*reported) == after_last_bar(expected)))
        return passed(TEXT_ACCEPTED);
    return KeyCheckVerdict{KeyCheckKind::Refused, std::string(state::translate_ui_text(TEXT_OTHER_USER))};
}

// The xAI sign-in's chat proxy wants the CLI's own client marks on every request.
bool is_xai_cli_proxy(std::string_view url) { return url.starts_with(XAI_DEVICE_ROW.default_base_url); }

std::expected<CheckAnswer, std::string> xai_proxy_get(const AccountCredential& credential, std::string_view url)
{
    auto checked = accounts::endpoint_url_check(url);
    if (!checked) {
        trouble_class_set(TroubleClass::Network);
        return std::unexpected(checked.error());
    }
    ai::http::HeaderList headers;
    if (!credential.secret.empty())
        headers.emplace_back("authorization", "Bearer " + credential.secret);
    headers.emplace_back("x-xai-token-auth", "xai-grok-cli");
    headers.emplace_back("x-grok-client-version", "1.0.46");
    ai::http::HttpClient client;
    client.origin = *checked;
    const ai::http::HttpRequest request{"GET", headers, "", ANSWER_LIMIT};
    auto answer = ai::http::http_request(client, request, GET_TIMEOUT);
    if (!answer)
        return std::unexpected(transport_error_text(answer.error()));
    return CheckAnswer{answer->status, std::move(answer->headers), std::move(answer->body)};
}

} // namespace

TroubleClass trouble_class() { return t_trouble; }

void trouble_class_set(TroubleClass value) { t_trouble = value; }

std::string auth_status_message(uint16_t status, std::string_view fallback)
{
    trouble_class_set(status == 401 ? TroubleClass::Key : status == 403 ? TroubleClass::Access : TroubleClass::None);
    return accounts::auth_status_message(status, fallback);
}

std::string transport_error_text(const ai::http::TransportError& error)
{
    trouble_class_set(TroubleClass::Network);
    return ai::http::describe_provider_error(error);
}

std::expected<CheckAnswer, std::string> key_check_request(const accounts::ProviderSpec& row,
                                                          const AccountCredential& credential, std::string_view url,
                                                          uint64_t limit)
{
    trouble_class_set(TroubleClass::None);
    const accounts::CatalogCredential catalog = catalog_credential(credential);
    if (row.wire_family == accounts::WIRE_DEVIN_CONNECT || row.wire_family == accounts::WIRE_CURSOR)
        return accounts::catalog_service_post(row.wire_family, catalog, url, limit);
    if (row.name == "xai" && is_xai_cli_proxy(url))
        return xai_proxy_get(credential, url);
    // The catalog GET: the provider's authentication headers, and a key only to an address that
    // keeps it off plain http. Its failures are the address check's or the transport's.
    accounts::CatalogRequestResult answer = accounts::catalog_request(row, catalog, url, limit);
    if (!answer)
        trouble_class_set(TroubleClass::Network);
    return answer;
}

KeyCheckVerdict key_check_probe(const accounts::ProviderSpec& row, const AccountCredential& credential,
                                const state::EnvSource& env)
{
    if (row.name == "antigravity") {
        auto answer = accounts::antigravity_request(credential.secret, credential.base);
        if (!answer)
            return attention(answer.error().message);
        return passed(TEXT_ACCEPTED);
    }
    if (row.name == "gemini-interactions")
        return passed(TEXT_INTERACTIONS);
    const accounts::CatalogCredential catalog = catalog_credential(credential);
    auto effective = accounts::custom_provider_requirements(row, catalog);
    if (!effective)
        return attention(effective.error());
    std::optional<std::string> url;
    uint64_t limit = ANSWER_LIMIT;
    if (row.name == "devin") {
        url = usage_url_of(row, credential);
        limit = SMALL_ANSWER_LIMIT;
    } else if (row.name == "openrouter") {
        url = usage_url_of(row, credential); // its key endpoint
    } else if (row.name != "perplexity") {
        url = accounts::catalog_request_address(*effective, catalog, state::AccountAddress{std::string(row.name), {}}, env)
                  .address;
    }
    if (!url || url->empty())
        return passed(TEXT_NO_CHEAP_ADDRESS);
    return status_verdict(key_check_request(*effective, credential, *url, limit));
}

bool key_check_run(const accounts::ProviderSpec& row, const AccountCredential& credential, bool cursor_import,
                   session::OutputSink& out, const state::EnvSource& env)
{
    std::optional<KeyCheckVerdict> verdict;
    if (cursor_import)
        verdict = cursor_identity_check(row, credential);
    if (!verdict)
        verdict = key_check_probe(row, credential, env);
    switch (verdict->kind) {
    case KeyCheckKind::Passed:
        out.write_all(verdict->message + "\n");
        break;
    case KeyCheckKind::Attention:
        out.write_all(state::translate_filled("attention: {}", {verdict->message}) + "\n");
        break;
    case KeyCheckKind::Refused:
        out.write_all("quarnel: " + verdict->message + "\n");
        break;
    }
    out.flush();
    return verdict->kind == KeyCheckKind::Refused;
}

} // namespace quarnel::cli
