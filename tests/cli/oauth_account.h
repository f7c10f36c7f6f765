// tests/cli/oauth_account.h: one OAuth account stored in an auth.json of its own, for the tests
// of renewal, with the environment that points the program at it.
#pragma once

#include <string>
#include <utility>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::test {

struct OAuthAccount {
    TempDir dir;
    state::AccountAddress ref;

    OAuthAccount(std::string provider, const accounts::OAuthCredential& credential) : ref{std::move(provider), std::nullopt}
    {
        store(credential);
    }

    void store(const accounts::OAuthCredential& credential)
    {
        auto locked = accounts::auth_load_locked(dir.path().string(), 1);
        ASSERT_TRUE(locked);
        ASSERT_TRUE(accounts::auth_set_credential(locked->store, ref, credential));
        ASSERT_TRUE(accounts::auth_save(locked->store));
    }

    // What auth.json holds for the account now; empty when it holds no sign-in.
    accounts::OAuthCredential stored() const
    {
        auto store = accounts::auth_load(dir.path().string());
        EXPECT_TRUE(store);
        const auto* entry = store ? accounts::auth_entry_of(*store, ref) : nullptr;
        return entry && entry->oauth() ? *entry->oauth() : accounts::OAuthCredential{};
    }

    // QUARNEL_CONFIG_DIR naming the account's directory.
    state::InjectedEnv env() const { return state::InjectedEnv({{"QUARNEL_CONFIG_DIR", dir.path().string()}}); }
    // The same and one more variable, a host override.
    state::InjectedEnv env(std::string variable, std::string value) const
    {
        return state::InjectedEnv({{"QUARNEL_CONFIG_DIR", dir.path().string()}, {std::move(variable), std::move(value)}});
    }
};

} // namespace quarnel::test
