// The run's environment record: captured look-ups, and caches filled once per run.
#include <gtest/gtest.h>

#include <atomic>

#include "session/run/run_environment.h"
#include "tests/session/run/account/account_fixture.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

TEST(RunEnvironmentList, LooksNamesUpExactly)
{
    const state::InjectedEnv::Vars pairs = {{"HOME", "/h"}, {"EMPTY", ""}, {"Path", "/mixed"}};
    struct Case {
        std::string name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"HOME", "/h"},
        {"EMPTY", ""},      // set but empty is still set
        {"PATH", std::nullopt}, // names are case-sensitive
        {"Path", "/mixed"},
        {"HOM", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state::InjectedEnv(pairs).var(c.name), c.value) << c.name;
    EXPECT_EQ(RunEnvironment::captured(pairs).get("HOME"), "/h");
    // A value that is not valid text is no value.
    EXPECT_EQ(RunEnvironment::captured({{"BAD", "a\xff"}}).get("BAD"), std::nullopt);
    EXPECT_EQ(RunEnvironment::captured({{"GOOD", "ключ"}}).get("GOOD"), "ключ");
    EXPECT_FALSE(RunEnvironment::captured(pairs).stdin_is_console());
}

// A source that counts its reads, to show what the caches spare.
class RunEnvCountingSource final : public state::EnvSource {
public:
    explicit RunEnvCountingSource(state::InjectedEnv::Vars vars) : m_inner(std::move(vars)) {}
    std::optional<std::string> var(std::string_view name) const override
    {
        ++reads;
        return m_inner.var(name);
    }
    std::unique_ptr<state::EnvSource> clone_box() const override { return std::make_unique<RunEnvCountingSource>(m_inner.vars()); }

    mutable std::atomic<int> reads{0};

private:
    state::InjectedEnv m_inner;
};

TEST(RunEnvironmentCaches, AuthJsonIsReadOnceForEveryCopyOfTheRecord)
{
    test::AccountHome home;
    home.save({test::api_key_entry("openai", "first")});
    const RunEnvironment env = home.run_env();
    const RunEnvironment copy = env; // a part of the run handed the record
    ASSERT_TRUE(env.auth_store());
    home.save({test::api_key_entry("openai", "second")});
    EXPECT_EQ(copy.auth_store()->entries[0].credential, accounts::Credential(accounts::ApiKeyCredential{"first"}));
    // Fresh caches read the file again.
    EXPECT_EQ(env.with_fresh_caches().auth_store()->entries[0].credential,
              accounts::Credential(accounts::ApiKeyCredential{"second"}));
}

// A missing file reads as an empty store, and stays so for the run.
bool run_env_holds_no_account(const std::shared_ptr<const accounts::AuthStore>& store)
{
    return store == nullptr || store->entries.empty();
}

TEST(RunEnvironmentCaches, MissingAuthJsonIsCachedAsEmpty)
{
    test::AccountHome home;
    const RunEnvironment env = home.run_env();
    EXPECT_TRUE(run_env_holds_no_account(env.auth_store()));
    home.save({test::api_key_entry("openai", "late")});
    EXPECT_TRUE(run_env_holds_no_account(env.auth_store()));

    const RunEnvironment no_home = RunEnvironment::captured({});
    EXPECT_EQ(no_home.auth_store(), nullptr);
}

TEST(RunEnvironmentCaches, AuthCacheSetReplacesTheSharedRecord)
{
    test::AccountHome home;
    home.save({test::api_key_entry("openai", "first")});
    const RunEnvironment env = home.run_env();
    const RunEnvironment copy = env;
    accounts::AuthStore written = *env.auth_store();
    written.entries[0].credential = accounts::ApiKeyCredential{"written"};
    env.auth_cache_set(written);
    EXPECT_EQ(copy.auth_store()->entries[0].credential, accounts::Credential(accounts::ApiKeyCredential{"written"}));
}

TEST(RunEnvironmentCaches, FirstKeyedProviderFollowsTheTableAndIsScannedOnce)
{
    struct Case {
        state::InjectedEnv::Vars vars;
        std::optional<std::string> provider;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        // openai comes after anthropic in the table, whatever the order of the variables.
        {{{"OPENAI_API_KEY", "o"}, {"ANTHROPIC_API_KEY", "a"}}, "anthropic"},
        // A blank value does not count; the second variable of a row does.
        {{{"ANTHROPIC_API_KEY", "  \t"}, {"GOOGLE_API_KEY", "g"}}, "google"},
        {{{"DEEPSEEK_API_KEY", "d"}, {"CLOUDFLARE_API_TOKEN", "c"}}, "deepseek"},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<RunEnvCountingSource>(c.vars);
        const RunEnvironment env(source);
        const accounts::ProviderSpec* first = env.first_env_key_provider();
        EXPECT_EQ(first ? std::optional<std::string>(std::string(first->name)) : std::nullopt, c.provider);
        const int after_first = source->reads;
        EXPECT_EQ(env.first_env_key_provider(), first);
        EXPECT_EQ(source->reads, after_first) << "the environment was scanned again";
    }
}

TEST(RunEnvironmentCaches, LastSignInFailureIsSharedAndFreshCachesStartEmpty)
{
    const RunEnvironment env = RunEnvironment::captured({});
    const RunEnvironment copy = env;
    env.set_last_signin_failure("token revoked");
    EXPECT_EQ(copy.last_signin_failure(), "token revoked");
    EXPECT_EQ(env.with_fresh_caches().last_signin_failure(), "");
}

} // namespace
