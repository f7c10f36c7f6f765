// cli/commands/auth_models.h: `quarnel auth models ACCOUNT`: asks the account's provider for
// the models the account may use, prints them and remembers them in models.toml. The
// command's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::cli {

// Gives the exit code: 0 done, 1 the provider's answer failed, 2 an account or address error
// (and any fetch error of the subscription back ends).
int auth_models_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                        const accounts::AuthStore& store, const std::filesystem::path& config_dir);

// What the catalog refresh needs of the program: the renewal of a sign-in the provider refused,
// which lives with the sign-ins of this layer. It renews the stored sign-in once, as a run
// would, and gives the credential with the new token; none when it cannot be renewed.
// install_services (cli/services.h) installs it at start.
std::optional<accounts::CatalogCredential> catalog_sign_in_renew(const accounts::ProviderSpec& row,
                                                                 const state::AccountAddress& address,
                                                                 const accounts::CatalogCredential& refused,
                                                                 const state::EnvSource& env);

// The printout of a fetched list: a head line, one line per model (with its creation date when
// known and " (default)" for the provider's default), the first-page line and how to choose.
void model_list_print(std::string_view account, const std::vector<accounts::CatalogModelRow>& models,
                      bool first_page_only, session::OutputSink& out);

} // namespace quarnel::cli
