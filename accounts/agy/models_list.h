// accounts/agy/models_list.h: the model list of an agy-cli account as `agy models` prints it in
// the account's home, kept in models.toml; when agy cannot answer, the last stored list, marked
// stale. The calling thread (the run is bounded by its time-out).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "accounts/catalog/fetch/catalog_notes.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// Writes each model as "ID\tDISPLAY\n" and stores the ids as the account's section of
// models.toml in `config_dir`; on a failure writes "ACCOUNT: MESSAGE\n" and the stale list.
// Whether the listing succeeded.
bool agy_models_list(const state::EnvSource& env, const std::filesystem::path& config_dir,
                     const state::AccountAddress& address, const CatalogTextSink& sink);

// Fetches the models of an agy-cli account (PROVIDER or PROVIDER/ALIAS) into the models.toml of
// the environment's configuration directory; answers the listing's lines. A failure's text is
// what the listing wrote (its last line names a storing fault).
Result<std::string> agy_models_fetch(std::string_view account, const state::EnvSource& env);

} // namespace quarnel::accounts
