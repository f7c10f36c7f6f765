// accounts/catalog/refresh/connection_naming.cpp: the connection scope of a model over an account.
#include "accounts/catalog/refresh/connection_naming.h"

#include "accounts/catalog/refresh/catalog_scope.h"
#include "state/fs/dirs.h"

namespace quarnel::accounts {

std::string catalog_request_endpoint(const ProviderSpec& effective, std::string_view base_url, std::string_view model)
{
    std::string_view base = base_url;
    while (!base.empty() && (base.front() == ' ' || base.front() == '\t' || base.front() == '\r' || base.front() == '\n'))
        base.remove_prefix(1);
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t' || base.back() == '\r' || base.back() == '\n' ||
                             base.back() == '/'))
        base.remove_suffix(1);
    if (!base.empty())
        return std::string(base);
    std::string endpoint(effective.endpoint);
    if (const size_t at = endpoint.find("{model}"); at != std::string::npos)
        endpoint.replace(at, 7, model);
    return endpoint;
}

ConnectionDescriptor catalog_connection_descriptor(const state::AccountAddress& address, std::string_view endpoint,
                                                   ai::capability::ConnectionAuth auth,
                                                   ai::capability::ConnectionProtocol protocol)
{
    return ConnectionDescriptor{address.provider, std::string(endpoint), state::account_address_text(address), auth, protocol};
}

std::optional<ai::capability::CapabilityScope> catalog_connection_scope(const ProviderSpec& effective,
                                                                        const state::AccountAddress& address,
                                                                        const CatalogCredential& credential,
                                                                        const state::EnvSource& env, std::string_view model)
{
    const ProviderSpec* row = provider_find(address.provider);
    const std::optional<std::filesystem::path> home = state::config_dir_from_env(env);
    if (row == nullptr || !home)
        return std::nullopt;
    auto scope = catalog_scope_build(address, *row, credential, model);
    if (!scope)
        return std::nullopt;
    const std::string endpoint = catalog_request_endpoint(effective, credential.base_url, model);
    auto identity = connections_load(*home, catalog_connection_descriptor(address, endpoint, scope->auth, scope->protocol));
    if (!identity)
        return std::nullopt;
    scope->identity_a = identity->identity_a;
    scope->identity_b = identity->identity_b;
    scope->identity_c = identity->identity_c;
    return std::move(*scope);
}

CatalogConnectionHooks catalog_connection_hooks_standard()
{
    return CatalogConnectionHooks{catalog_request_endpoint, catalog_connection_scope};
}

} // namespace quarnel::accounts
