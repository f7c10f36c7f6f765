// accounts/catalog/fetch/devin_migration.h: old Windsurf credentials kept under the provider `devin`
// moved to `windsurf` with their settings; changes an auth store in memory (the caller saves it).
// One thread per store.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/credentials/auth_store.h"

#include <string_view>

namespace quarnel::accounts {

// Whether a sign-in access token is a Devin session token: after the vendor's prefix (when
// present), at least 33 characters holding exactly two ".".
bool devin_session_token_shaped(std::string_view access);

// Moves every `devin` entry that is not a Devin session to `windsurf` under the same alias and
// writes one line per move, or per move refused because the new address is taken. True when a
// move was refused because its new address is `working`, the account the command works on.
bool devin_credentials_migrate(AuthStore& store, const state::AccountAddress& working, const CatalogTextSink& sink);

} // namespace quarnel::accounts
