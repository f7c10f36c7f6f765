// tests/session/run/account/account_fixture.h: a private configuration directory with an auth.json
// written by the program's own writer, and the environment that points at it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/credentials/auth_store.h"
#include "session/run/run_environment.h"
#include "state/env_source.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {

// Builds an API key entry in memory only; nothing reaches auth.json until it is passed to save().
// Fields such as base, api or thinking_off are left as they are, so a test that needs them sets
// them on the returned entry.
inline accounts::AuthEntry api_key_entry(std::string key, std::string secret)
{
    accounts::AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = accounts::ApiKeyCredential{std::move(secret)};
    return entry;
}

// The optional arguments run expiry, id, base, refresh, so a test that wants only a refresh token
// must pass empty strings for id and base first.
inline accounts::AuthEntry sign_in_entry(std::string key, std::string access, uint64_t expires_ms = 0,
                                         std::string id = {}, std::string base = {}, std::string refresh = {})
{
    accounts::OAuthCredential tokens;
    tokens.access = std::move(access);
    tokens.refresh = std::move(refresh);
    tokens.expires = expires_ms;
    tokens.id = std::move(id);
    tokens.base = std::move(base);
    accounts::AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = std::move(tokens);
    return entry;
}

// XDG_CONFIG_HOME points into the directory, so auth.json lives in {dir}/quarnel.
class AccountHome {
public:
    AccountHome() { vars["XDG_CONFIG_HOME"] = dir.path().string(); }

    std::string config_dir() const { return (dir.path() / "quarnel").string(); }

    // Writes the whole list as the store, so one call must carry every entry a test needs. The
    // ASSERT_TRUE leaves only this method when it fails: the test is marked failed but its body
    // runs on.
    void save(std::vector<accounts::AuthEntry> entries) const
    {
        accounts::AuthStore store;
        store.path = config_dir() + "/auth.json";
        store.entries = std::move(entries);
        std::filesystem::create_directories(config_dir());
        ASSERT_TRUE(accounts::auth_save(store));
    }

    state::InjectedEnv env_source() const { return state::InjectedEnv(vars); }
    session::RunEnvironment run_env() const { return session::RunEnvironment::captured(vars); }

    TempDir dir;
    // Public so that tests add their variables here, which they do before asking for env_source()
    // or run_env().
    state::InjectedEnv::Vars vars;
};

} // namespace quarnel::test
