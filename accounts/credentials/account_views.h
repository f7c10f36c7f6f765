// accounts/credentials/account_views.h: where each account's credential comes from, as the account
// views show it, the checks of the add-account form and the captured model-list refresh; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/models/account_address.h"
#include "accounts/catalog/catalog.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/sources.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::accounts {

// The first key variable of a provider that is set and not blank, or none.
std::optional<std::string_view> provider_env_key_var(const ProviderSpec& spec, const state::EnvSource& env);

// The one line under an account in the accounts views: where its credential comes from and how
// far it can be trusted, from the first auth.json entry that names the account, in the person's
// language. A token whose expiry is not later than now counts as expired.
std::string account_source_note(const AuthStore& store, const state::AccountAddress& account, uint64_t now_s);

// The add-account form's texts after provider and alias.
struct KeySignInForm {
    std::string key;
    std::string endpoint; // custom providers only
    std::string api;      // custom providers only: empty, "anthropic" or "openai"
    std::optional<std::string> thinking_off;
    // A saved account's change: without a key it keeps its own and only its address changes.
    bool saved_account = false;
};

// Checks the form before anything is written (the key sign-in of the command-line side saves
// it); the error is one line in the person's language.
Result<void> key_sign_in_check(std::string_view provider, const KeySignInForm& form, const state::EnvSource& env);

struct ModelsRefreshOutcome {
    bool ok = false;
    std::string text;
};

// The catalog fetch of `auth models ACCOUNT` with its report kept in memory instead of printed:
// whether it failed, and the report as text (invalid UTF-8 replaced, trimmed). Blocking.
struct CatalogCapture {
    bool failed = false;
    std::string text;

    bool operator==(const CatalogCapture&) const = default;
};
CatalogCapture catalog_refresh_capture(std::string_view account, const state::EnvSource& env);

// The model-list refresh of one account (the catalog command): ok when it did not fail.
ModelsRefreshOutcome account_models_refresh(std::string_view account, const state::EnvSource& env);

} // namespace quarnel::accounts
