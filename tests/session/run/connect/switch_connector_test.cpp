// The connector of another account or model: the account the run started with keeps the run's
// custom address, any other account goes to its own endpoint with its own key, and what cannot be
// connected is one line.
#include "session/run/connect/switch_connector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

// The fake environment hands this address to the run as its custom one. A connection that keeps it
// reports `gw.example`, because the checks compare only the host and not the path.
constexpr std::string_view GATEWAY = "https://gw.example/v1/chat/completions";

class SwitchConnectorFor : public ::testing::Test {
protected:
    // This changes the real process environment, so a value exported by the shell that runs the
    // tests is gone before each test body starts.
    void SetUp() override { unsetenv("QUARNEL_ALLOW_HTTP"); }

    // The custom address and both keys are set for every test. An answer of `api.openai.com`
    // therefore shows that the connector dropped the address, and a refusal cannot come from a
    // missing key for these two providers.
    RunEnvironment env() const
    {
        return RunEnvironment::captured({{"XDG_CONFIG_HOME", m_dir.path().string()},
                                         {"HOME", m_dir.path().string()},
                                         {"OPENAI_API_KEY", "sk-o"},
                                         {"ANTHROPIC_API_KEY", "sk-a"},
                                         {"QUARNEL_BASE_URL", std::string(GATEWAY)}});
    }

private:
    quarnel::test::TempDir m_dir;
};

// Where an opened connection sends its requests, or the connector's message.
std::string opened_host(turn::SwitchConnector::Opened opened)
{
    // The prefix keeps a refusal distinct from a host name; with no message the result is just
    // "refused: ".
    if (!opened.connection)
        return "refused: " + opened.message.value_or("");
    // `get_if` gives null for any other kind of connection, which becomes a plain text mismatch in
    // the check instead of a crash.
    const auto* http = std::get_if<agent::HttpProvider>(&opened.connection->kind);
    return http ? http->config.client.origin.host : "not http";
}

TEST_F(SwitchConnectorFor, TheCustomAddressStaysWithTheAccountTheRunStartedWith)
{
    const Invocation invocation;
    RunEnvironment run_env = env();
    const state::AccountAddress openai{"openai", std::nullopt};
    struct Case {
        std::string what;
        std::optional<StartedAccount> started;
        std::string account;
        std::string host;
    };
    const Case cases[] = {
        {"the started account with the address allowed", StartedAccount{openai, true}, "openai", "gw.example"},
        {"another account talks to its own endpoint", StartedAccount{openai, true}, "anthropic", "api.anthropic.com"},
        {"no started account: every account is another one", std::nullopt, "openai", "api.openai.com"},
        {"the started account without the address allowed keeps the run's refusal", StartedAccount{openai, false},
         "openai", "refused: a custom address (--url or QUARNEL_BASE_URL) is used only with an account named outright"},
        {"an account that does not parse", StartedAccount{openai, true}, "openai/", "refused: "},
        {"a provider that does not exist", StartedAccount{openai, true}, "nosuch", "refused: unknown provider `nosuch`"},
    };
    // The started account is fixed when the connector is built, so each case needs its own
    // connector.
    for (const Case& c : cases) {
        RunSwitchConnector connector(invocation, run_env, c.started);
        const std::string host = opened_host(connector.connect(c.account, "", "some-model"));
        // The expected text is only a prefix. That is why the `openai/` case can say "refused: "
        // and accept whatever the parser reports after it.
        EXPECT_TRUE(host.starts_with(c.host)) << c.what << ": " << host;
    }
}

TEST_F(SwitchConnectorFor, ATargetIsCompletedWithTheSessionsAccount)
{
    const Invocation invocation;
    RunEnvironment run_env = env();
    RunSwitchConnector connector(invocation, run_env, std::nullopt);
    // An account named in the target wins over the session's account, here `anthropic` over
    // `openai`.
    Result<turn::SwitchConnector::Resolved> named = connector.resolve({"anthropic", "m2", std::nullopt}, "openai");
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(named->account, "anthropic");
    EXPECT_EQ(named->model, "m2");
    // Without an account in the target, the second argument fills it in.
    Result<turn::SwitchConnector::Resolved> own = connector.resolve({std::nullopt, "m3", std::nullopt}, "openai");
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->account, "openai");
    // An empty session account means unknown, so the result is an error and not a target with an
    // empty account.
    Result<turn::SwitchConnector::Resolved> unknown = connector.resolve({std::nullopt, "m3", std::nullopt}, "");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "the session's account is unknown: name it \u2014 \"m3@provider[/alias]\"");
    // With no model either, the hint puts the word "model" where the call above shows `m3`.
    Result<turn::SwitchConnector::Resolved> bare = connector.resolve({std::nullopt, std::nullopt, std::nullopt}, "");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(), "the session's account is unknown: name it \u2014 \"model@provider[/alias]\"");
}

} // namespace
} // namespace quarnel::session
