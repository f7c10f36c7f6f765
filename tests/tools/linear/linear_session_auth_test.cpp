// Where a session's Linear credential comes from: the key in the environment first, else the
// stored Linear entries of auth.json in their order; "off" in the settings turns it off.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tools/linear/session_auth.h"

namespace quarnel::tools::linear {
namespace {

accounts::AuthStore store_of(std::vector<std::pair<std::string, accounts::Credential>> entries)
{
    accounts::AuthStore store;
    for (auto& [key, credential] : entries)
        accounts::auth_put_credential(store, key, std::move(credential));
    return store;
}

accounts::OAuthCredential signin(std::string access)
{
    accounts::OAuthCredential credential;
    credential.access = std::move(access);
    return credential;
}

TEST(LinearSessionAuth, StoredEntriesInOrderAndTheirTokenForms)
{
    const state::InjectedEnv env;
    EXPECT_EQ(linear_refresh_signins(env, store_of({{"linear/work", accounts::ApiKeyCredential{"lin_api_work"}},
                                                    {"linear", signin("lin_oauth_plain")}})),
              "Bearer lin_oauth_plain");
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
        std::ofstream(dir.path() / "auth.json") << R"({"providers":{"linear":{"type":"oauth","access":"lin_oauth_stored"}}})";
    }
    const std::string config = dir.path().string();
    const state::InjectedEnv with_key({{"QUARNEL_CONFIG_DIR", config}, {"LINEAR_API_KEY", " lin_api_env "}});
    const std::optional<LinearAuth> keyed = linear_session_auth(with_key, {false, "ENG"})();
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->token, "lin_api_env");
    EXPECT_EQ(keyed->endpoint, std::string(LINEAR_API_GRAPHQL));
    EXPECT_EQ(keyed->team, "ENG");

    const state::InjectedEnv blank_key({{"QUARNEL_CONFIG_DIR", config}, {"LINEAR_API_KEY", "   "},
                                        {"QUARNEL_LINEAR_ENDPOINT", " http://127.0.0.1:9/graphql "}});
    const std::optional<LinearAuth> stored = linear_session_auth(blank_key, {})();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, "Bearer lin_oauth_stored");
    EXPECT_EQ(stored->endpoint, "http://127.0.0.1:9/graphql");
    EXPECT_EQ(linear_session_refresh(blank_key, {})(), "Bearer lin_oauth_stored");

    EXPECT_FALSE(linear_session_auth(with_key, {true, std::nullopt})());
    EXPECT_FALSE(linear_session_refresh(with_key, {true, std::nullopt})());
    const state::InjectedEnv nothing({{"QUARNEL_CONFIG_DIR", (dir.path() / "none").string()}});
    EXPECT_FALSE(linear_session_auth(nothing, {})());
}

} // namespace
} // namespace quarnel::tools::linear
