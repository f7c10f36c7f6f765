// Where a session's Linear credential comes from: the key in the environment first, else the
// stored Linear entries of auth.json in their order; "off" in the settings turns it off.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/wall_clock.h"
#include "tests/support/answer_host.h"
#include "tests/support/temp_dir.h"
#include "tools/linear/session_auth.h"

namespace quarnel::tools::linear {
namespace {

// Pins down how a Linear token is chosen from the environment and the stored accounts, and how a
// sign-in close to its expiry is renewed. The helpers build stores in memory, and each test passes
// its own InjectedEnv to the functions it calls. Where auth.json matters, QUARNEL_CONFIG_DIR
// points at a temporary directory, and the file has to be written before the lookup runs. Renewals
// go to a loopback host that plays scripted answers and records the requests, so a test can check
// both the token returned and the form body sent.
accounts::AuthStore store_of(std::vector<std::pair<std::string, accounts::Credential>> entries)
{
    accounts::AuthStore store;
    for (auto& [key, credential] : entries)
        accounts::auth_put_credential(store, key, std::move(credential));
    return store;
}

// Refresh token, account and expiry keep their defaults. A test that wants a renewal has to set
// the refresh token and the expiry itself, because a sign-in without a refresh token is used as
// stored.
accounts::OAuthCredential signin(std::string access)
{
    accounts::OAuthCredential credential;
    credential.access = std::move(access);
    return credential;
}

TEST(LinearSessionAuth, StoredEntriesInOrderAndTheirTokenForms)
{
    const state::InjectedEnv env;
    // The API key stands first in the store, yet the answer is the sign-in after it, with "Bearer
    // " put in front of the stored access token.
    EXPECT_EQ(linear_refresh_signins(env, store_of({{"linear/work", accounts::ApiKeyCredential{"lin_api_work"}},
                                                    {"linear", signin("lin_oauth_plain")}})),
              "Bearer lin_oauth_plain");
    // An access token of spaces counts as none, so the next sign-in is taken. Its token already
    // starts with "Bearer " and the prefix is not doubled.
    EXPECT_EQ(linear_refresh_signins(env, store_of({{"linear", signin("  ")}, {"linear/work", signin("Bearer lin_oauth_w")}})),
              "Bearer lin_oauth_w");
    EXPECT_EQ(linear_refresh_signins(env, store_of({{"linear", accounts::ApiKeyCredential{" "}},
                                                    {"openai", accounts::ApiKeyCredential{"sk-1"}}})),
              std::nullopt);
}

TEST(LinearSessionAuth, EnvironmentKeyWinsAndOffTurnsItOff)
{
    test::TempDir dir;
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anything reads auth.json.
        std::ofstream(dir.path() / "auth.json") << R"({"providers":{"linear":{"type":"oauth","access":"lin_oauth_stored"}}})";
    }
    const std::string config = dir.path().string();
    const state::InjectedEnv with_key({{"QUARNEL_CONFIG_DIR", config}, {"LINEAR_API_KEY", " lin_api_env "}});
    // linear_session_auth returns a callable, and the second pair of parentheses asks it for the
    // credential. The braces hold the off switch and then the default team, which comes back in
    // keyed->team. The environment key is trimmed and gets no "Bearer ", unlike a sign-in token.
    const std::optional<LinearAuth> keyed = linear_session_auth(with_key, {false, "ENG"})();
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->token, "lin_api_env");
    EXPECT_EQ(keyed->endpoint, std::string(LINEAR_API_GRAPHQL));
    EXPECT_EQ(keyed->team, "ENG");

    // A key of spaces counts as unset, so the lookup falls through to the sign-in in auth.json.
    // The endpoint override is trimmed as well.
    const state::InjectedEnv blank_key({{"QUARNEL_CONFIG_DIR", config}, {"LINEAR_API_KEY", "   "},
                                        {"QUARNEL_LINEAR_ENDPOINT", " http://127.0.0.1:9/graphql "}});
    const std::optional<LinearAuth> stored = linear_session_auth(blank_key, {})();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, "Bearer lin_oauth_stored");
    EXPECT_EQ(stored->endpoint, "http://127.0.0.1:9/graphql");
    EXPECT_EQ(linear_session_refresh(blank_key, {})(), "Bearer lin_oauth_stored");

    // Off beats even the environment key that won above, for the lookup and for the refresh.
    EXPECT_FALSE(linear_session_auth(with_key, {true, std::nullopt})());
    EXPECT_FALSE(linear_session_refresh(with_key, {true, std::nullopt})());
    // A configuration directory that does not exist gives no credential.
    const state::InjectedEnv nothing({{"QUARNEL_CONFIG_DIR", (dir.path() / "none").string()}});
    EXPECT_FALSE(linear_session_auth(nothing, {})());
}

TEST(LinearSessionAuth, ASignInNearItsExpiryIsRenewedAndWrittenBack)
{
    test::AnswerHost host(std::vector<test::HostAnswer>{
        {200, "application/json", R"({"access_token":"lin_oauth_new","expires_in":3600})", {}}});
    test::TempDir dir;
    // The host setting ends in two slashes and the client id has spaces around it. The request
    // must still go to /oauth/token with client_id=client-1.
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", dir.path().string()},
                                  {"QUARNEL_LINEAR_OAUTH_HOST", host.url("/") + "/"},
                                  {"LINEAR_CLIENT_ID", " client-1 "}});
    // The expiry is in_ms milliseconds from now. The plus sign in the refresh token is there to
    // test form encoding, and the account to show that a renewal keeps it.
    const auto expiring = [](uint64_t in_ms) {
        accounts::OAuthCredential credential = signin("lin_oauth_old");
        credential.refresh = "refresh+1";
        credential.account = "ann@example.com";
        credential.expires = platform::unix_time_millis() + in_ms;
        return credential;
    };
    // Ninety seconds left, no expiry known, or no refresh token: used as stored, nothing sent.
    accounts::OAuthCredential no_refresh = expiring(1000);
    no_refresh.refresh.clear();
    accounts::OAuthCredential unknown = expiring(0);
    unknown.expires = 0;
    // Ninety seconds left is kept here and thirty seconds is renewed below, so the renewal limit
    // lies between the two. The single request counted at the end also proves that none of these
    // three sent one.
    for (const accounts::OAuthCredential& kept : {expiring(90000), unknown, no_refresh})
        EXPECT_EQ(linear_credential_refresh(env, "linear", kept), "Bearer lin_oauth_old");

    accounts::AuthStore store = store_of({{"linear", expiring(30000)}});
    {
        // The block ends the life of the locked handle before the refresh below, which writes the
        // same auth.json itself.
        auto locked = accounts::auth_load_locked(dir.path().string(), 5);
        ASSERT_TRUE(locked);
        locked->store = store;
        // Assigning the whole store also replaced its path, so the path is set again before the
        // save.
        locked->store.path = (dir.path() / "auth.json").string();
        ASSERT_TRUE(accounts::auth_save(locked->store));
    }
    EXPECT_EQ(linear_refresh_signins(env, store), "Bearer lin_oauth_new");
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/oauth/token");
    // The plus sign must go out as %2B, since a bare plus in a form body is read as a space.
    EXPECT_EQ(seen[0].body, "grant_type=refresh_token&client_id=client-1&refresh_token=refresh%2B1");
    // The store is read again from disk, because the local one could not show that the renewal was
    // written back.
    const std::optional<accounts::AuthStore> saved = accounts::auth_load_from_env(env);
    ASSERT_TRUE(saved);
    const accounts::AuthEntry* entry = accounts::auth_entries_named(*saved, "linear").at(0);
    const auto& renewed = std::get<accounts::OAuthCredential>(entry->credential);
    EXPECT_EQ(renewed.access, "lin_oauth_new");
    EXPECT_EQ(renewed.refresh, "refresh+1") << "an answer without a refresh token keeps the stored one";
    EXPECT_EQ(renewed.account, "ann@example.com");
    // expires_in is in seconds: 3600 gives 3600000 ms from the renewal. The bound of 3000000
    // leaves ten minutes of slack.
    EXPECT_GT(renewed.expires, platform::unix_time_millis() + 3000000);
}

TEST(LinearSessionAuth, TheTokenOfOneAccountForTheLoginAndAuthCommands)
{
    const state::InjectedEnv keyed(state::InjectedEnv::Vars{{"LINEAR_API_KEY", " lin_api_env "}});
    const state::InjectedEnv blank(state::InjectedEnv::Vars{{"LINEAR_API_KEY", "  "}});
    // The aliased entry stands first on purpose: an address without an alias must find the plain
    // "linear" entry, not simply the first Linear one.
    const accounts::AuthStore both = store_of({{"linear/work", signin("lin_oauth_work")}, {"linear", signin("lin_oauth_plain")}});
    const accounts::AuthStore work_only = store_of({{"linear/work", accounts::ApiKeyCredential{"lin_api_work"}}});
    const accounts::AuthStore blank_plain = store_of({{"linear", accounts::ApiKeyCredential{" "}}});
    struct Case {
        // These are references, so the environments and stores above are named locals that outlive
        // the table.
        const state::InjectedEnv& env;
        const accounts::AuthStore& store;
        state::AccountAddress address;
        std::optional<std::string> token;
    };
    // Without an alias the order is the reverse of a session's: the plain stored entry first, then
    // the environment key. An entry under another alias does not stand in for the plain one. The
    // alias "env" asks for the environment key alone, even when sign-ins are stored.
    const Case cases[] = {
        {keyed, both, {"linear", std::nullopt}, "Bearer lin_oauth_plain"}, // the stored sign-in wins here
        {keyed, work_only, {"linear", std::nullopt}, "lin_api_env"},
        {keyed, blank_plain, {"linear", std::nullopt}, "lin_api_env"},
        {blank, blank_plain, {"linear", std::nullopt}, std::nullopt},
        {keyed, both, {"linear", "work"}, "Bearer lin_oauth_work"},
        {keyed, work_only, {"linear", "work"}, "lin_api_work"},
        {keyed, blank_plain, {"linear", "work"}, std::nullopt}, // never the environment's key
        {keyed, both, {"linear", "env"}, "lin_api_env"},
        {blank, both, {"linear", "env"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linear_credential_token(c.env, c.store, c.address), c.token)
            << c.address.provider << "/" << c.address.alias.value_or("");
}

TEST(LinearSessionAuth, AnAccountsSignInNearItsExpiryIsRenewedBeforeItIsUsed)
{
    test::AnswerHost host(std::vector<test::HostAnswer>{
        {200, "application/json", R"({"access_token":"lin_oauth_new","expires_in":3600})", {}}});
    test::TempDir dir;
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", dir.path().string()},
                                  {"QUARNEL_LINEAR_OAUTH_HOST", host.url("")}});
    accounts::OAuthCredential expiring = signin("lin_oauth_old");
    expiring.refresh = "r1";
    expiring.expires = platform::unix_time_millis() + 10000;
    // Ten seconds left is inside the renewal limit. The directory holds no auth.json, so the new
    // token must come back even though there is no stored entry to update.
    EXPECT_EQ(linear_credential_token(env, store_of({{"linear/work", expiring}}), {"linear", "work"}),
              "Bearer lin_oauth_new");
    ASSERT_EQ(host.requests().size(), 1u);
    // LINEAR_CLIENT_ID is not set here, so the expected id is asked from the same function instead
    // of being written out.
    EXPECT_EQ(host.requests()[0].body, "grant_type=refresh_token&client_id=" + linear_oauth_client_id(env)
                                           + "&refresh_token=r1");
}

TEST(LinearSessionAuth, TheRefreshTokenNeverGoesInTheClearToAnotherMachine)
{
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_LINEAR_OAUTH_HOST", "http://192.0.2.1"}});
    accounts::OAuthCredential credential = signin("lin_oauth_old");
    credential.refresh = "r";
    // An expiry of 1 ms after the epoch is long past, so a renewal is due. The host is plain http
    // on another machine, and the old token comes back unchanged instead.
    credential.expires = 1;
    EXPECT_EQ(linear_credential_refresh(env, "linear", credential), "Bearer lin_oauth_old");
    // Spaces around the host and all its trailing slashes go before the path is added.
    EXPECT_EQ(linear_oauth_token_url(state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_LINEAR_OAUTH_HOST", " https://o.example// "}})),
              "https://o.example/oauth/token");
    EXPECT_EQ(linear_oauth_token_url(state::InjectedEnv()), "https://api.linear.app/oauth/token");
}

} // namespace
} // namespace quarnel::tools::linear
