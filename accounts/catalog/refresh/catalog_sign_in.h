// accounts/catalog/refresh/catalog_sign_in.h: a catalog fetch that the provider refused because the
// account's sign-in is no longer accepted is tried once more after the sign-in was renewed. The
// renewal lives with the sign-ins above this layer, which installs it once at start; blocking,
// any thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "state/models/account_address.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// Renews the sign-in whose access token the provider refused (the stored entry is renewed and
// written back) and gives the credential with the new token; none when it cannot be renewed.
using CatalogSignInRenewal = std::function<std::optional<CatalogCredential>(
    const ProviderSpec& row, const state::AccountAddress& address, const CatalogCredential& refused, const state::EnvSource& env)>;
// Without an installed renewal a refused sign-in is reported as it was refused.
void catalog_sign_in_renewal_install(CatalogSignInRenewal renewal);

// catalog_account_fetch; when it fails unauthenticated and the credential is a sign-in, the
// sign-in is renewed once and the fetch runs again with the renewed credential.
std::expected<CatalogRows, CatalogError> catalog_account_fetch_with_retry(const state::AccountAddress& address,
                                                                          const ProviderSpec& row,
                                                                          const CatalogCredential& credential,
                                                                          CatalogFetchContext& context,
                                                                          const CatalogLineSink& sink);

// The same around catalog_fetch_by_kind, for antigravity accounts with a sign-in; other accounts
// are fetched once.
CatalogFetchOutcome antigravity_fetch_with_retry(const state::AccountAddress& address, const ProviderSpec& row,
                                                 std::optional<CatalogCredential>& credential, const state::EnvSource& env,
                                                 std::string_view model);

} // namespace quarnel::accounts
