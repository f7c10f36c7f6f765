// session/run/target/model_memory.cpp: remembering the models used with an account.
#include "session/run/target/model_memory.h"

namespace quarnel::session {

void remember_model_for_account(RunEnvironment&, const state::AccountAddress&, std::string_view) {}

void note_model_in_catalog(RunEnvironment&, const state::AccountAddress&, const accounts::ProviderSpec&,
                           std::string_view) {}

std::shared_ptr<const accounts::AuthStore> auth_cache_set(RunEnvironment&, accounts::AuthStore store) {
    return std::make_shared<const accounts::AuthStore>(std::move(store));
}

} // namespace quarnel::session
