// session/run/connect/capability_naming.h: the capability scope a run's request to a model over
// an account carries, named by building that run's connection: the catalog publication files
// what a refresh of the account learnt under it, so the run finds it as its own. Blocking
// (connections.bin may be written); any thread.
#pragma once

#include <optional>
#include <string_view>

#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/credentials/providers.h"
#include "ai/capability/record.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// The scope of the run's connection to `model` (its connection key, kind, credential flags,
// the documented-provider attribute, and the identity connections.bin keeps for the run's
// endpoint of the account's base URL), as the run's first turn names it. None without a
// configuration directory, when the run would refuse the connection, or when the connection
// has no capability wiring.
std::optional<ai::capability::CapabilityScope> run_connection_capability_scope(
    const accounts::ProviderSpec& effective, const state::AccountAddress& address,
    const accounts::CatalogCredential& credential, const state::EnvSource& env, std::string_view model);

// The naming above as the catalog publication's hooks: the run's request endpoint is the key.
accounts::CatalogConnectionHooks run_connection_catalog_hooks();

} // namespace quarnel::session
