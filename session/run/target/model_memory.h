// session/run/target/model_memory.h: the model a connection uses is remembered with its account
// (first in auth.json's list) and noted in models.toml; best effort, every error dropped; the
// calling thread, other processes kept out by auth.json.lock.
#pragma once

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/models/account_address.h"
#include "platform/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

// Moves the model (for antigravity its base name) to the front of the account's auth.json
// list, re-reading the file under its lock; the env's cached store is then replaced.
void remember_model_for_account(const RunEnvironment& env, const state::AccountAddress& account, std::string_view model);

// Adds the model to the account's section of models.toml unless it is the row's default or
// already known there or in auth.json.
void note_model_in_catalog(const RunEnvironment& env, const state::AccountAddress& account,
                           const accounts::ProviderSpec& row, std::string_view model);

// Adds a model to an account's section of models.toml in the configuration directory. The
// catalog's writer of single models belongs to the catalog; until one is installed the hook
// answers "not available yet".
using CatalogNoteModel =
    std::function<Result<void>(const std::filesystem::path& config_dir, std::string_view account, std::string_view model)>;
void catalog_note_model_install(CatalogNoteModel note);
Result<void> catalog_note_model(const std::filesystem::path& config_dir, std::string_view account, std::string_view model);

// Replaces the env's cached auth.json store as a whole; returns the record now cached.
std::shared_ptr<const accounts::AuthStore> auth_cache_set(const RunEnvironment& env, accounts::AuthStore store);

} // namespace quarnel::session
