// accounts/catalog/refresh/catalog_publish.h: what a fetched catalog's own documents declare about
// each of its models, read and committed to capabilities.bin under the scope a real request to
// that model would carry. Never fails the refresh. Blocking; any thread (hooks, when a test
// installs its own, are installed before any refresh runs).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/capability/record.h"
#include "state/models/account_address.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// How a request's connection is named: the run set-up builds the connection a run would have
// and the program installs its naming (session's run_connection_catalog_hooks). Without hooks,
// and for a model whose hooks give no scope, nothing is published.
struct CatalogConnectionHooks {
    // The request endpoint of a run with `model` (the cache key of connection scopes).
    std::function<std::string(const ProviderSpec& effective, std::string_view base_url, std::string_view model)>
        request_endpoint;
    // The capability scope of a request to `model` over the account; none when the request
    // configuration cannot be built or names no scope.
    std::function<std::optional<ai::capability::CapabilityScope>(const ProviderSpec& effective,
                                                                  const state::AccountAddress& address,
                                                                  const CatalogCredential& credential,
                                                                  const state::EnvSource& env, std::string_view model)>
        connection_scope;
};
void catalog_connection_hooks_install(CatalogConnectionHooks hooks);

// The only catalog attribute under which a catalog publishes.
std::string catalog_accepted_attribute(const state::EnvSource& env);

// Reads the catalog's documents for its models and commits what they declare; sets the
// catalog's `state` and `published` for the explanation.
void native_catalog_fetch(FetchedCatalog& catalog, const state::AccountAddress& address,
                          const std::optional<CatalogCredential>& credential, const state::EnvSource& env);

} // namespace quarnel::accounts
