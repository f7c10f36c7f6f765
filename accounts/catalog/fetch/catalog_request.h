// accounts/catalog/fetch/catalog_request.h: one request of the catalog code to a provider: the GET of
// a model list, the POST of a Connect catalog method (Devin, Windsurf, Cursor), the address check
// that keeps keys off plain http, and the person's text of a refused status. Blocking calls;
// any thread, one request per call.
#pragma once

#include "ai/http/message.h"
#include "accounts/credentials/providers.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// The account's credential as the catalog code needs it.
struct CatalogCredential {
    std::string key;             // the API key, or the sign-in's access token; may be empty
    std::string base_url;        // the account's own base URL, as stored
    std::string api_type;        // custom accounts: "openai" or "anthropic"
    std::string organization_id; // Devin and Windsurf sign-ins; empty when not known yet
    bool sign_in = false;        // a sign-in rather than an API key

    bool operator==(const CatalogCredential&) const = default;
};

struct CatalogAnswer {
    uint16_t status = 0;
    ai::http::HeaderList headers;
    std::string body;
};

// A failure carries the text for the person.
using CatalogRequestResult = std::expected<CatalogAnswer, std::string>;

inline constexpr uint64_t CATALOG_ANSWER_LIMIT = 16777216;
inline constexpr uint64_t KEY_CHECK_ANSWER_LIMIT = 524288;

inline constexpr std::string_view TEXT_NO_ORGANIZATION_ID =
    "the account has no organization id yet: ask its status first";

// Credentials go where ai::http::credential_destination_allowed lets them (https; plain http to
// this machine, or to a private-network address literal with QUARNEL_ALLOW_HTTP=1); no user
// name, password or fragment in the address. The refusal names the address.
std::expected<ai::http::HttpUrl, std::string> endpoint_url_check(std::string_view url);

// The POST of a Connect catalog method: protobuf with the client metadata (the key inside) for
// wire family 6, "{}" as JSON with the key as bearer otherwise. Any answer that arrives is
// returned, whatever its status; a transport failure is worded by describe_provider_error.
CatalogRequestResult catalog_service_post(uint8_t wire_family, const CatalogCredential& credential,
                                          std::string_view method_address, uint64_t limit);

// The catalog request of an account: the Connect POST for wire families 6 and 7, otherwise a
// GET with the account's authentication headers and a 15-second time-out. The key goes only to
// an address endpoint_url_check accepts.
CatalogRequestResult catalog_request(const ProviderSpec& effective, const CatalogCredential& credential,
                                     std::string_view address, uint64_t limit);

// The person's text of a status other than 200; `what_failed` says what was not received.
std::string auth_status_message(uint16_t status, std::string_view what_failed);

} // namespace quarnel::accounts
