// session/run/account/signin_services.h: what the credential look-up needs of the sign-ins that
// live above this layer (token refresh, the device-code sign-ins' default addresses) and of
// stores whose readers are not built yet (the Antigravity sign-in store, the Codex home). The
// program's entry installs them once at start; any thread after that.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// What the Antigravity sign-in store says of the bare antigravity account.
struct AntigravityStoreAnswer {
    std::optional<accounts::OAuthCredential> tokens; // signed in
    std::optional<std::string> failure;              // why the sign-in cannot be used
};

struct SignInServices {
    // The account's tokens to use now: refreshed (and written to auth.json under its lock) when
    // they are near their end or are the ones the caller found wanting (`current_access`),
    // else the stored ones; none when the refresh failed or the account holds no tokens.
    std::function<std::optional<accounts::OAuthCredential>(
        const accounts::ProviderSpec& row, const state::AccountAddress& account, const state::EnvSource& env,
        std::optional<std::string_view> current_access, const accounts::OAuthCredential* current)>
        refresh;
    // The default base address of a device-code sign-in's configuration (may be empty).
    std::function<std::string(std::string_view provider)> device_default_base;
    // The Antigravity sign-in store outside auth.json.
    std::function<Result<AntigravityStoreAnswer>(const state::EnvSource& env)> antigravity_token_load;
    // Why the Antigravity account cannot be used, when its store knows a reason.
    std::function<std::optional<std::string>(const state::EnvSource& env)> antigravity_auth_reason;
    // The Codex home's sign-in of a codex account; none when the home holds none.
    std::function<Result<std::optional<accounts::OAuthCredential>>(const state::EnvSource& env,
                                                                   const state::AccountAddress& account)>
        codex_home_authorization;
};

// Replaces every service; a member left empty answers "... not available yet" (the refresh
// gives none, as a failed refresh; the default base is empty).
void signin_services_install(SignInServices services);

// The installed services, each falling back as install says.
std::optional<accounts::OAuthCredential> signin_refresh(const accounts::ProviderSpec& row,
                                                        const state::AccountAddress& account,
                                                        const state::EnvSource& env,
                                                        std::optional<std::string_view> current_access,
                                                        const accounts::OAuthCredential* current);
std::string device_sign_in_default_base(std::string_view provider);
Result<AntigravityStoreAnswer> antigravity_token_load(const state::EnvSource& env);
std::optional<std::string> antigravity_auth_reason(const state::EnvSource& env);
Result<std::optional<accounts::OAuthCredential>> codex_home_authorization(const state::EnvSource& env,
                                                                          const state::AccountAddress& account);

} // namespace quarnel::session
