// accounts/catalog/refresh/catalog_scope.h: every catalog fetch names what it fetches as a checked
// capability scope with fresh identities, then runs the one fetch that fits the account (the
// provider's model list, a fixed one-model catalog, or another agent's local catalog).
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "state/models/account_address.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/builtin/local_catalogs.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::accounts {

using CatalogFetchOutcome = std::expected<FetchedCatalog, CatalogError>;

inline constexpr std::string_view NOTE_DECISION_ONLY = "decision-only service has no safe catalog discovery endpoint";

// How a connection of the provider authenticates with a credential of that mode; the catalog's
// scopes and a turn's connection name it alike.
ai::capability::ConnectionAuth catalog_connection_auth(std::string_view provider,
                                                       ai::capability::CredentialMode mode);

// A fresh random identity of 16 bytes, or "catalog identity unavailable".
std::expected<ai::capability::ConnectionIdentityBytes, CatalogError> catalog_identity_new();

// The protocol byte a provider fixes: cursor 8, gemini-interactions 9, claude-code 5,
// antigravity 7; 10 for any other provider (none fixed).
uint8_t catalog_protocol_fixed(std::string_view provider);

// The message itself, or its Russian twin when the person reads Russian; a message of
// another origin takes the general Russian text of a failed catalog read.
std::string catalog_message_localize(std::string_view message);

// The scope a fetch of this account carries (steps up to and including its checks).
std::expected<ai::capability::CapabilityScope, CatalogError> catalog_scope_build(
    const state::AccountAddress& address, const ProviderSpec& row, const std::optional<CatalogCredential>& credential,
    std::string_view model);

// The catalog of an account, fetched from the source that fits it.
CatalogFetchOutcome catalog_fetch_by_kind(const state::AccountAddress& address, const ProviderSpec& row,
                                          const std::optional<CatalogCredential>& credential, const state::EnvSource& env,
                                          std::string_view model);

// The model rows of a keyed account's fetch and whether the answer was only its first page.
struct CatalogRows {
    std::vector<CatalogModelRow> rows;
    bool truncated = false;
};

// The environment and auth.json of a fetch (loaded on first use, kept for a second try).
struct CatalogFetchContext {
    const state::EnvSource* env = nullptr;
    std::optional<AuthStore> store;
    bool store_tried = false;
};

// Fetches, publishes the catalog's capabilities and explains its notes to `sink`.
using CatalogLineSink = CatalogTextSink;
std::expected<CatalogRows, CatalogError> catalog_account_fetch(const state::AccountAddress& address, const ProviderSpec& row,
                                                               const CatalogCredential& credential,
                                                               CatalogFetchContext& context,
                                                               const CatalogLineSink& sink);

// The Cloudflare name of the model text in a model-list document, or none (see the source).
std::optional<std::string> cloudflare_model_identity(std::string_view document, std::string_view model);

} // namespace quarnel::accounts
