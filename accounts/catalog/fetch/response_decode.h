// accounts/catalog/fetch/response_decode.h: a provider's model list fetched over HTTP and decoded
// into a fetched catalog, with the special cases of single providers (subq, Devin and Windsurf,
// Cloudflare, OpenRouter, Antigravity, the Codex sign-in). Blocking; any thread.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// The Codex client version this program speaks, and the catalog attribute that names it.
inline constexpr std::string_view CODEX_CLIENT_VERSION = "0.169.0";
inline constexpr std::string_view CHATGPT_CODEX_BASE = "https://chatgpt.com/backend-api/codex";
inline constexpr std::string_view DEVIN_TEAM_SETTINGS_PATH =
    "/exa.seat_management_pb.SeatManagementService/GetCliTeamSettings";

inline constexpr std::string_view NOTE_NO_CATALOG_ENDPOINT =
    "registered connection has no safe model catalog endpoint; only a legacy model name is available";
inline constexpr std::string_view NOTE_OPENROUTER_NO_IDENTIFIER = "OpenRouter model has no endpoint catalog identifier";
inline constexpr std::string_view NOTE_OPENROUTER_NO_ENDPOINTS = "OpenRouter endpoint metadata unavailable";

using CatalogFetchResult = std::expected<FetchedCatalog, CatalogError>;

// The row a fetch speaks as: for a custom account of API type "anthropic" the custom row with
// wire family 0, otherwise the provider's own row. Custom accounts need a base URL and an API
// type ("custom requires a base URL: use --url or /accounts", "custom requires an API type:
// openai or anthropic").
std::expected<ProviderSpec, std::string> custom_provider_requirements(const ProviderSpec& provider,
                                                                      const CatalogCredential& credential);

// Where the account's model list is asked for, and the Codex client version the request carries.
struct CatalogRequestAddress {
    std::optional<std::string> address; // none: the provider has no model list to ask
    std::optional<std::string> codex_client_version;
};
CatalogRequestAddress catalog_request_address(const ProviderSpec& effective, const CatalogCredential& credential,
                                              const state::AccountAddress& address, const state::EnvSource& env);

// The OpenRouter endpoint list address of a model: the models address up to its "?", without
// trailing "/", then the escaped model text and "/endpoints". None when the model text is no
// "/"-separated identifier (an empty, "." or ".." part, or no "/").
std::optional<std::string> openrouter_endpoints_address(std::string_view models_address, std::string_view model);

// The fetch of an account with a credential whose provider has a model list to ask. A failure
// changes nothing; only 401, or 403 with "unauthenticated" in the body, is unauthenticated.
CatalogFetchResult catalog_response_decode(const CapabilityScope& scope, const state::AccountAddress& address,
                                           const ProviderSpec& provider, const CatalogCredential& credential,
                                           const state::EnvSource& env);


} // namespace quarnel::accounts
