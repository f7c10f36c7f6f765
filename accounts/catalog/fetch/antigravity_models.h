// accounts/catalog/fetch/antigravity_models.h: the Antigravity service (Google's Cloud Code Assist
// API) asked for an account's model list: one request with the Antigravity client's headers and
// its failures worded for the person, the choice of base, the fallback from fetchAvailableModels
// to fetchConfig, and the readers of both answers. Blocking; any thread, one request per call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/models_toml.h"

namespace quarnel::accounts {

// The three bases of the service, https origins without a trailing "/".
inline constexpr std::string_view ANTIGRAVITY_DAILY_BASE = "https://daily-cloudcode-pa.googleapis.com";
inline constexpr std::string_view ANTIGRAVITY_PRODUCTION_BASE = "https://cloudcode-pa.googleapis.com";
inline constexpr std::string_view ANTIGRAVITY_V1ALPHA_BASE = "https://cloudaicompanion.googleapis.com";

inline constexpr uint64_t ANTIGRAVITY_ANSWER_LIMIT = 4194304;

// The quota summary and its fallback where the summary is not served.
inline constexpr std::string_view ANTIGRAVITY_SUMMARY_PATH = "/v1internal:retrieveUserQuotaSummary";
inline constexpr std::string_view ANTIGRAVITY_STATUS_PATH = "/v1alpha:fetchQuotaStatus";

// A failed request: the HTTP status when the service answered with one, and the person's text.
struct AntigravityFailure {
    std::optional<uint16_t> status;
    std::string message;

    bool operator==(const AntigravityFailure&) const = default;
};

// The answer text of a 2xx, or the failure.
using AntigravityCallResult = std::expected<std::string, AntigravityFailure>;

// One request to a complete address with the bearer token and the client's identification
// headers (content-type only with a body); 4 MiB, 30 seconds. A 401 is the expired sign-in; any
// other status carries "HTTP {status}: {detail}" in the message, with the trace id and link, and
// for a 403 about the aicode scope the hint to sign in again.
AntigravityCallResult antigravity_call(std::string_view method, std::string_view address, std::string_view token,
                                       std::optional<std::string_view> body);

// A configured base trimmed of white space and of every trailing "/".
std::string antigravity_base_normalize(std::string_view configured);
// The base of a "/v1alpha:" request: the code-assist API endpoint unless the account names a
// server of its own.
std::string antigravity_v1alpha_base(std::string_view configured);

// One POST of a "/v1internal:" method: to the daily endpoint first and once more to production on
// any failure but 401 and 403 when the account names production or no base; to the account's own
// base alone otherwise. The outcome of the last request made.
AntigravityCallResult antigravity_post_internal(std::string_view token, std::string_view base_url, std::string_view path,
                                                std::string_view body);
// The same with the body that names the bound Cloud project ("{}" when none is bound).
AntigravityCallResult antigravity_post_with_project(std::string_view token, std::string_view base_url,
                                                    std::string_view project, std::string_view path);
// Whether a failed request's method is not served there (404, 410, 501): its fallback applies.
bool antigravity_method_not_served(const AntigravityFailure& failed);

// The model list as the service gives it: rows sorted by id, and the answer they came from.
struct AntigravityCatalog {
    std::vector<CatalogModelRow> rows;
    std::string answer;
};
using AntigravityCatalogResult = std::expected<AntigravityCatalog, AntigravityFailure>;

// fetchAvailableModels on the account's base (the daily endpoint when none or production is
// configured), then fetchConfig on the v1alpha base when that method is not served (404, 410,
// 501) or names no usable model. A parse failure carries no status.
AntigravityCatalogResult antigravity_catalog_fetch(std::string_view token, std::string_view base_url);

// The readers of the two answers; a message is the person's text. The first answers none when
// its "models" object names no usable model.
std::expected<std::optional<std::vector<CatalogModelRow>>, std::string> antigravity_available_models_parse(
    std::string_view text);
std::expected<std::vector<CatalogModelRow>, std::string> antigravity_fetch_config_parse(std::string_view text);

// The catalog request of an account: the rows and the raw answer, or the failure and whether
// it was a refused sign-in (401 or 403).
struct AntigravityRequestFailure {
    std::string message;
    bool unauthenticated = false;
};
std::expected<AntigravityCatalog, AntigravityRequestFailure> antigravity_request(std::string_view token,
                                                                                std::string_view base_url);

} // namespace quarnel::accounts
