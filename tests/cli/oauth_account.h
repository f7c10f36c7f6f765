// tests/cli/oauth_account.h: one OAuth account stored in an auth.json of its own, for the tests
// of renewal, with the environment that points the program at it.
#pragma once

#include <string>
#include <utility>

#include "core/credentials/auth_store.h"
#include "core/env_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::test {

struct OAuthAccount {
    TempDir dir;
    core::AccountAddress ref;

    OAuthAccount(std::string provider, const core::OAuthCredential& credential) : ref{std::move(provider), std::nullopt}
    {
        store(credential);
    }

    void store(const core::OAuthCredential& credential)
    {
        auto locked = core::auth_load_locked(dir.path().string(), 1);
        ASSERT_TRUE(locked);
        ASSERT_TRUE(core::auth_set_credential(locked->store, ref, credential));
        ASSERT_TRUE(core::auth_save(locked->store));
    }

    // What auth.json holds for the account now; empty when it holds no sign-in.
    core::OAuthCredential stored() const
    {
        auto store = core::auth_load(dir.path().string());
        EXPECT_TRUE(store);
        const auto* entry = store ? core::auth_entry_of(*store, ref) : nullptr;
        return entry && entry->oauth() ? *entry->oauth() : core::OAuthCredential{};
    }

    // QUARNEL_CONFIG_DIR naming the account's directory.
    core::InjectedEnv env() const { return core::InjectedEnv({{"QUARNEL_CONFIG_DIR", dir.path().string()}}); }
    // The same and one more variable, a host override.
    core::InjectedEnv env(std::string variable, std::string value) const
    {
        return core::InjectedEnv({{"QUARNEL_CONFIG_DIR", dir.path().string()}, {std::move(variable), std::move(value)}});
    }
};

} // namespace quarnel::test
