// session/run/account/credential_watch.cpp: what changed about a connection's credential.
#include "session/run/account/credential_watch.h"

#include <algorithm>

#include "session/run/account/endpoints.h"
#include "session/run/account/signin_services.h"

namespace quarnel::session {
namespace {

std::string watch_taken_name_message(const state::AccountAddress& account, const state::AccountAddress& other)
{
    const std::string other_text = state::account_address_text(other);
    return "account " + state::account_address_text(account) + " was signed out outside this session, and " +
           other_text + " has taken its name: `/model @" + other_text + "` goes on with that one";
}

std::string watch_signed_out_message(const state::AccountAddress& account)
{
    return "account " + state::account_address_text(account) +
           " was signed out outside this session: the turn will not go anywhere until you sign in: `/accounts`";
}

bool watch_has_real_alias(const state::AccountAddress& account) { return account.alias && *account.alias != "env"; }

// The first aliased account of the previous list that the new list no longer holds.
std::optional<state::AccountAddress> watch_vanished_alias(const std::vector<state::AccountAddress>& previous,
                                                          const std::vector<state::AccountAddress>& now)
{
    for (const state::AccountAddress& account : previous) {
        if (!account.alias)
            continue;
        const bool still = std::any_of(now.begin(), now.end(), [&](const state::AccountAddress& other) {
            return other.provider == account.provider && other.alias == account.alias;
        });
        if (!still)
            return account;
    }
    return std::nullopt;
}

} // namespace

CredentialIdentity credential_identity_of(const AccountCredential& credential)
{
    return CredentialIdentity{credential.signed_in,  !credential.key.empty(), credential.history_in_cloud,
                              credential.base_url,   credential.api,          credential.thinking_off,
                              credential.account_id};
}

WatchState watch_state_new(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                           const AccountCredential& credential, const RunEnvironment& env)
{
    return WatchState{account, &row, credential_identity_of(credential), std::nullopt, std::nullopt,
                      env.with_fresh_caches()};
}

WatchOutcome credential_watch_callback(WatchState& state, std::string_view current_key)
{
    // A fresh record per check: another process may have written auth.json since the last one.
    const RunEnvironment fresh = state.env.with_fresh_caches();
    std::shared_ptr<const accounts::AuthStore> store = fresh.auth_store();
    std::optional<std::vector<state::AccountAddress>> previous;
    std::vector<state::AccountAddress> now;
    if (store) {
        if (Result<std::vector<state::AccountAddress>> found = accounts::auth_find_entries(*store, state.account.provider))
            now = std::move(*found);
        previous = std::exchange(state.previous_accounts, now);
    }

    const std::optional<AccountCredential> credential = account_credential_peek(*state.row, state.account, fresh);
    if (!credential) {
        state.moved.reset();
        if (watch_has_real_alias(state.account)) {
            const state::AccountAddress main{state.account.provider, std::nullopt};
            const std::optional<AccountCredential> main_credential = account_credential_peek(*state.row, main, fresh);
            if (main_credential && main_credential->key == current_key &&
                (!current_key.empty() || credential_identity_of(*main_credential) == state.identity))
                return WatchMovedTo{state::account_address_text(main)};
        }
        return WatchStopped{watch_signed_out_message(state.account)};
    }

    const bool same_identity = credential_identity_of(*credential) == state.identity;
    if (state.moved) {
        if (state.moved->first == credential->key)
            return WatchStopped{watch_taken_name_message(state.account, state.moved->second)};
        state.moved.reset();
    }
    const bool key_changed = credential->key != current_key;
    if (!state.account.alias && (key_changed || !same_identity) && store && previous) {
        if (std::optional<state::AccountAddress> gone = watch_vanished_alias(*previous, now)) {
            state.moved = std::make_pair(credential->key, *gone);
            return WatchStopped{watch_taken_name_message(state.account, *gone)};
        }
    }
    if (same_identity && key_changed && credential->signed_in &&
        (!credential->account_id.empty() || state.account.provider == "muse"))
        return WatchNewToken{credential->key, credential->expires_ms};
    return WatchUnchanged{};
}

std::optional<std::string> watch_changed_api_key(WatchState& state, std::string_view current_key)
{
    const RunEnvironment fresh = state.env.with_fresh_caches();
    const std::optional<AccountCredential> credential = account_credential_peek(*state.row, state.account, fresh);
    if (!credential || credential->signed_in || credential->key.empty() || credential->key == current_key)
        return std::nullopt;
    if (credential_identity_of(*credential) != state.identity)
        return std::nullopt;
    return credential->key;
}

std::optional<RefreshedToken> signin_refresh_callback(const RefreshState& state, std::string_view current_access)
{
    const RunEnvironment fresh = state.env.with_fresh_caches();
    std::optional<accounts::OAuthCredential> tokens =
        signin_refresh(*state.row, state.account, fresh.source(), current_access, state.tokens ? &*state.tokens : nullptr);
    if (!tokens)
        return std::nullopt;
    if (tokens->id != state.account_id)
        return std::nullopt;
    if (provider_default_base_url(*state.row, tokens->base) != state.base_url)
        return std::nullopt;
    return RefreshedToken{tokens->access, tokens->expires};
}

} // namespace quarnel::session
