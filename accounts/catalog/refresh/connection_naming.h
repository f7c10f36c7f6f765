// accounts/catalog/refresh/connection_naming.h: how an account's connection is named for the
// capability store: the request endpoint of a model, the descriptor that keys the connection in
// connections.bin, and the capability scope a request to a model carries. The catalog
// publication files a model's facts under that scope, so a run that names its connection the
// same way finds them. Blocking (connections.bin may be written); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/capability/record.h"
#include "accounts/capability/identities.h"
#include "state/models/account_address.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// The account's own base URL (trimmed, without trailing "/") when it names one, else the
// provider's endpoint with "{model}" filled in.
std::string catalog_request_endpoint(const ProviderSpec& effective, std::string_view base_url, std::string_view model);

// The connection's key texts: the provider, the request endpoint and the account address.
ConnectionDescriptor catalog_connection_descriptor(const state::AccountAddress& address, std::string_view endpoint,
                                                   ai::capability::ConnectionAuth auth,
                                                   ai::capability::ConnectionProtocol protocol);

// The scope of a request to `model` over the account: provider, protocol, auth and credential
// mode as the account's catalog scope has them, identities kept in connections.bin of the
// configuration directory. None without a configuration directory, or when the scope or the
// identities cannot be had.
std::optional<ai::capability::CapabilityScope> catalog_connection_scope(const ProviderSpec& effective,
                                                                        const state::AccountAddress& address,
                                                                        const CatalogCredential& credential,
                                                                        const state::EnvSource& env, std::string_view model);

// The two functions above as the hooks the catalog publication calls.
CatalogConnectionHooks catalog_connection_hooks_standard();

} // namespace quarnel::accounts
