// accounts/catalog/refresh/account_credential.h: what the catalog refresh needs to know of an
// account before it asks for models: the provider's catalog class, the account's credential
// (auth.json first, then the provider's key variables), the message when there is none, and the
// model text its catalog scope names. Pure reads of the environment and a loaded auth.json;
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/models/account_address.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// The catalog class of a provider: 8 subscription back ends (claude-code, agy-cli), 3 openai
// and codex, 1 openrouter, 2 xai, qwen, kimi and muse, 4 devin, 5 windsurf, 6 cursor,
// 7 antigravity, 0 every other provider.
uint8_t catalog_class_of(std::string_view provider);

// The account's credential: without an alias the auth.json entry (a non-empty key, any key of a
// custom account, or a sign-in's access token), else the first non-blank key variable of the
// provider; the alias "env" takes only the variables; any other alias only its entry. None when
// nothing is found. `store` may be absent (no auth.json could be read).
std::optional<CatalogCredential> catalog_credential_load(const ProviderSpec& row, const state::AccountAddress& address,
                                                         const AuthStore* store, const state::EnvSource& env);

// Why an account has no credential and how to give it one.
std::string account_credential_or_error(const ProviderSpec& row, const state::AccountAddress& address,
                                        const AuthStore* store);

// The model text of a catalog scope: the model stored first for the account in auth.json, else
// the provider's default model, else "catalog".
std::string catalog_scope_model(std::string_view default_model, const state::AccountAddress& address,
                                const AuthStore* store);

// After a refresh: the Cloudflare account a key was found to open is written into the
// account's auth.json entry (under its lock) so later runs need not ask again. Nothing for other
// providers, for the alias "env", or for a base URL that names no account.
Result<void> cloudflare_account_remember(const ProviderSpec& row, const state::AccountAddress& address,
                                         const CatalogCredential& credential, const std::filesystem::path& config_dir);

} // namespace quarnel::accounts
