// accounts/catalog/fetch/cloudflare_account.h: which Cloudflare account a key opens, asked of the
// accounts API and written into the credential's base URL. Blocking; any thread.
#pragma once

#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/providers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

inline constexpr std::string_view CLOUDFLARE_ACCOUNTS_URL = "https://api.cloudflare.com/client/v4/accounts";
inline constexpr std::string_view CLOUDFLARE_ACCOUNT_ID_VAR = "CLOUDFLARE_ACCOUNT_ID";

// The account id of a base URL made of the accounts address, "/" and an id (up to the next
// "/"); none otherwise.
std::optional<std::string> cloudflare_accounts_lookup(std::string_view base_url);

// The ids an accounts answer lists, with one empty id more when "total_count" says the page
// left some out; none when the answer is not such an object.
std::optional<std::vector<std::string>> cloudflare_accounts_read(std::string_view body);

// Settles the account of the credential: unchanged when the provider's endpoint has no
// "{account_id}" or the base URL already names an account; otherwise the accounts API (at
// `accounts_url`) must list exactly one id, which becomes the base URL. Errors are the
// person's text; the credential is then left as it was by the caller.
std::expected<CatalogCredential, std::string> cloudflare_accounts_fetch(
    const ProviderSpec& provider, CatalogCredential credential, std::string_view accounts_url = CLOUDFLARE_ACCOUNTS_URL);

} // namespace quarnel::accounts
