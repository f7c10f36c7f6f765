// accounts/catalog/refresh/catalog_sign_in.cpp: one renewal of a refused sign-in around a catalog fetch.
#include "accounts/catalog/refresh/catalog_sign_in.h"

#include <mutex>

namespace quarnel::accounts {
namespace {

std::mutex g_renewal_mutex;
CatalogSignInRenewal g_renewal;

CatalogSignInRenewal renewal_now()
{
    std::lock_guard lock(g_renewal_mutex);
    return g_renewal;
}

// The renewed credential when the failure asks for one and a renewal is installed.
std::optional<CatalogCredential> renewed_after(const CatalogError& error, const ProviderSpec& row,
                                               const state::AccountAddress& address, const CatalogCredential& credential,
                                               const state::EnvSource& env)
{
    if (!error.unauthenticated || !credential.sign_in)
        return std::nullopt;
    const CatalogSignInRenewal renewal = renewal_now();
    if (!renewal)
        return std::nullopt;
    return renewal(row, address, credential, env);
}

} // namespace

void catalog_sign_in_renewal_install(CatalogSignInRenewal renewal)
{
    std::lock_guard lock(g_renewal_mutex);
    g_renewal = std::move(renewal);
}

std::expected<CatalogRows, CatalogError> catalog_account_fetch_with_retry(const state::AccountAddress& address,
                                                                          const ProviderSpec& row,
                                                                          const CatalogCredential& credential,
                                                                          CatalogFetchContext& context,
                                                                          const CatalogLineSink& sink)
{
    auto first = catalog_account_fetch(address, row, credential, context, sink);
    if (first)
        return first;
    std::optional<CatalogCredential> renewed = renewed_after(first.error(), row, address, credential, *context.env);
    if (!renewed)
        return first;
    return catalog_account_fetch(address, row, *renewed, context, sink);
}

CatalogFetchOutcome antigravity_fetch_with_retry(const state::AccountAddress& address, const ProviderSpec& row,
                                                 std::optional<CatalogCredential>& credential, const state::EnvSource& env,
                                                 std::string_view model)
{
    CatalogFetchOutcome first = catalog_fetch_by_kind(address, row, credential, env, model);
    if (first || !credential || address.provider != "antigravity")
        return first;
    std::optional<CatalogCredential> renewed = renewed_after(first.error(), row, address, *credential, env);
    if (!renewed)
        return first;
    credential = std::move(*renewed);
    return catalog_fetch_by_kind(address, row, credential, env, model);
}

} // namespace quarnel::accounts
