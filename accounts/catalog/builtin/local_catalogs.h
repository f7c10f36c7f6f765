// accounts/catalog/builtin/local_catalogs.h: catalogs made without asking a provider: the Muse files
// of the account's home, the Codex home's model cache standing in for a failed fetch, and the
// fixed one-model catalog of gemini-interactions. Blocking file reads; any thread.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "state/env_source.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// Errors are English texts; the catalog fetch words them for the person.
using LocalCatalogResult = std::expected<FetchedCatalog, std::string>;

inline constexpr std::string_view NOTE_OFFLINE_MUSE = "offline Muse catalog; not a fresh server response";
inline constexpr std::string_view NOTE_OFFLINE_CODEX = "offline Codex catalog; not a fresh server response";
// The largest Codex model cache read.
inline constexpr size_t CODEX_CACHE_MAX_BYTES = 16777216;

// The Muse files of the account's home (`env`) that both the list reader and the native reader
// accept; the first file that names a model wins. The scope and the address's provider must be
// "muse".
LocalCatalogResult muse_catalog_local(const CapabilityScope& scope, std::string_view provider, const state::EnvSource& env);

// The local Muse catalog with the offline note, or, when there is none, the failed fetch's error.
std::expected<FetchedCatalog, CatalogError> muse_catalog_offline(const CapabilityScope& scope, std::string_view provider,
                                                                 const state::EnvSource& env, CatalogError failed);

// What the catalog needs of a Codex home; installed by the Codex back end at start-up.
struct CodexHomeServices {
    // The model cache file of the account's Codex home, or none.
    std::function<std::optional<std::filesystem::path>(const state::EnvSource&, const state::AccountAddress&)> models_cache_path;
    // The client version a cache file records, or none.
    std::function<std::optional<std::string>(std::string_view cache)> cache_client_version;
};
void codex_home_services_install(CodexHomeServices services);

// The Codex home's model cache as a catalog. The scope and the address must be "codex".
LocalCatalogResult codex_catalog_local(const CapabilityScope& scope, const state::AccountAddress& address, const state::EnvSource& env);

// The one-model catalog of a gemini-interactions account with a saved key: the provider's
// default model, or no row without one. No request is made.
LocalCatalogResult gemini_interactions_catalog(const CapabilityScope& scope, const state::AccountAddress& address,
                                               std::optional<std::string_view> default_model,
                                               const CatalogCredential* credential);

} // namespace quarnel::accounts
