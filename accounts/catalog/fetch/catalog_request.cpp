/*
 * Sends one catalog request to a provider and gives back either what the server answered or a
 * sentence ready for the person. catalog_request chooses by wire family: the two Connect families
 * go through catalog_service_post, the rest become a GET with headers from auth_headers. On both
 * ways the address is settled before send runs, so a refused address costs no traffic. send makes
 * a new client for each call, and nothing is kept between requests. The HTTP status is not judged
 * on the way; a caller that wants words for it passes it to auth_status_message.
 */
#include "accounts/catalog/fetch/catalog_request.h"

#include "ai/connect_headers.h"
#include "ai/http/client.h"
#include "ai/http/credential_guard.h"
#include "ai/http/provider_error.h"
#include "ai/http/uuid.h"
#include "ai/protobuf.h"
#include "ai/provider/endpoints.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

#include <chrono>

namespace quarnel::accounts {

namespace {

constexpr auto GET_TIMEOUT = std::chrono::seconds(15);
constexpr auto CONNECT_POST_TIMEOUT = std::chrono::seconds(30);

constexpr std::string_view TEXT_PLAIN_HTTP =
    "{}: credentials go over https only (or http to localhost); for a gateway on your own network set "
    "QUARNEL_ALLOW_HTTP=1";
constexpr std::string_view TEXT_ADDRESS_PARTS = "{}: a catalog address carries no user name, password or fragment";

// The address as it may be shown: outside text never steers the terminal.
std::string shown(std::string_view url)
{
    std::string out;
    text::push_sanitized_text(url, out);
    return out;
}

// The authority of an http(s) address holds a user name or password.
bool has_user_info(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return false;
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return rest.find('@') != std::string_view::npos;
}

std::string_view last_path_segment(std::string_view address)
{
    const size_t scheme = address.find("://");
    std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t slash = rest.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
}

// The authentication headers of an account's GET, by the provider's wire family.
ai::http::HeaderList auth_headers(const ProviderSpec& provider, const CatalogCredential& credential)
{
    ai::http::HeaderList headers;
    // Without a key there are no headers at all, not even "anthropic-version".
    if (credential.key.empty())
        return headers;
    const std::string bearer = "Bearer " + credential.key;
    switch (provider.wire_family) {
    case WIRE_ANTHROPIC_MESSAGES:
        if (credential.sign_in)
            headers.emplace_back("authorization", bearer);
        else
            headers.emplace_back("x-api-key", credential.key);
        // The version header goes with both kinds of credential, unlike the two alternatives above
        // it.
        headers.emplace_back("anthropic-version", std::string(ai::provider::ANTHROPIC_VERSION));
        return headers;
    case WIRE_GEMINI_GENERATE_CONTENT:
    case WIRE_GEMINI_INTERACTIONS:
        if (credential.sign_in)
            headers.emplace_back("authorization", bearer);
        else
            headers.emplace_back("x-goog-api-key", credential.key);
        return headers;
    default:
        headers.emplace_back("authorization", bearer);
        return headers;
    }
}

CatalogRequestResult send(std::string_view method, const ai::http::HttpUrl& url, const ai::http::HeaderList& headers,
                          std::string_view body, uint64_t limit, std::chrono::nanoseconds timeout)
{
    ai::http::HttpClient client;
    client.origin = url;
    const ai::http::HttpRequest request{method, headers, body, limit};
    auto answer = ai::http::http_request(client, request, timeout);
    // Only a request that got no answer is an error here; a 404 or 500 comes back as a
    // CatalogAnswer with its status.
    if (!answer)
        return std::unexpected(ai::http::describe_provider_error(answer.error()));
    return CatalogAnswer{answer->status, std::move(answer->headers), std::move(answer->body)};
}

// The address a request with this credential may go to: checked when a key travels with it.
std::expected<ai::http::HttpUrl, std::string> request_url(std::string_view address, const CatalogCredential& credential)
{
    // An empty key leaves nothing to protect, so the address then only has to parse; with a key it
    // must pass the full check, which also limits plain http.
    if (!credential.key.empty())
        return endpoint_url_check(address);
    auto parsed = ai::http::http_url_parse(address);
    if (!parsed)
        return std::unexpected(ai::http::describe_provider_error(parsed.error()));
    return *parsed;
}

} // namespace

std::expected<ai::http::HttpUrl, std::string> endpoint_url_check(std::string_view url)
{
    auto parsed = ai::http::http_url_parse(url);
    if (!parsed)
        return std::unexpected(ai::http::describe_provider_error(parsed.error()));
    // Both tests read the address as it was typed, not the parsed form. The refusal shows it
    // through shown, since control characters in it could otherwise reach the terminal.
    if (has_user_info(url) || url.find('#') != std::string_view::npos)
        return std::unexpected(state::translate_filled(TEXT_ADDRESS_PARTS, {shown(url)}));
    if (!ai::http::credential_destination_allowed(*parsed))
        return std::unexpected(state::translate_filled(TEXT_PLAIN_HTTP, {shown(url)}));
    return *parsed;
}

CatalogRequestResult catalog_service_post(uint8_t wire_family, const CatalogCredential& credential,
                                          std::string_view method_address, uint64_t limit)
{
    std::string body;
    std::string content_type;
    std::string bearer;
    if (wire_family == WIRE_DEVIN_CONNECT) {
        content_type = "application/proto";
        const bool team_settings = last_path_segment(method_address) == "GetCliTeamSettings";
        // Stops before anything is built or sent: this one method needs the organization id in its
        // body, and the person is told how to get it.
        if (team_settings && credential.organization_id.empty())
            return std::unexpected(std::string(state::translate_ui_text(TEXT_NO_ORGANIZATION_ID)));
        auto session_id = ai::http::uuid_v4_string();
        auto request_id = ai::http::uuid_v4_string();
        // The conditional picks the result that failed: if session_id holds a value, the error
        // must be in request_id. When both failed, the one of session_id is reported.
        if (!session_id || !request_id)
            return std::unexpected((session_id ? request_id : session_id).error().message());
        // The key travels inside the metadata; no authorization header is sent.
        std::string metadata;
        ai::devin_metadata_write(metadata, credential.key, *session_id, *request_id, ai::devin_now_millis());
        ai::protobuf_write_bytes_field(body, 1, metadata);
        // Field 2 is written for the team settings method only; the other methods get the metadata
        // alone.
        if (team_settings)
            ai::protobuf_write_bytes_field(body, 2, credential.organization_id);
    } else {
        content_type = "application/json";
        body = "{}";
        // Set in this branch only. In the protobuf branch bearer stays empty, because the key is
        // already in the body.
        bearer = credential.key;
    }
    // Unlike the GET, this check applies even when the key is empty, so a Connect method is not
    // posted to an address that could not receive a key.
    auto url = endpoint_url_check(method_address);
    if (!url)
        return std::unexpected(std::move(url.error()));
    const ai::http::HeaderList headers = ai::connect_request_headers(content_type, bearer);
    return send("POST", *url, headers, body, limit, CONNECT_POST_TIMEOUT);
}

CatalogRequestResult catalog_request(const ProviderSpec& effective, const CatalogCredential& credential,
                                     std::string_view address, uint64_t limit)
{
    // For these families the address must be that of the method itself, since catalog_service_post
    // looks at its last segment.
    if (effective.wire_family == WIRE_DEVIN_CONNECT || effective.wire_family == WIRE_CURSOR)
        return catalog_service_post(effective.wire_family, credential, address, limit);
    auto url = request_url(address, credential);
    if (!url)
        return std::unexpected(std::move(url.error()));
    return send("GET", *url, auth_headers(effective, credential), "", limit, GET_TIMEOUT);
}

std::string auth_status_message(uint16_t status, std::string_view what_failed)
{
    // For 401 and 403 the cause is known, so what_failed is not used. Other statuses put it after
    // the number, as in "answer 500: ...". It is translated here, so callers pass the untranslated
    // text.
    if (status == 401)
        return std::string(state::translate_ui_text("key rejected (401): check that it has not been revoked"));
    if (status == 403)
        return std::string(state::translate_ui_text("access refused (403): the key was revoked, or the plan has no API access"));
    return state::translate_filled("answer {}: {}", {std::to_string(status), state::translate_ui_text(what_failed)});
}

} // namespace quarnel::accounts
