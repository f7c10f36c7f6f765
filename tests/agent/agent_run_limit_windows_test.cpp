// The services the session installs by default clear the account's failure windows in the limit
// registry after an answered run, and keep them after a failed one.
#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_registry.h"
#include "agent/run/run_wrappers.h"
#include "agent/run/turn_services.h"
#include "tests/agent/agent_fixture.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quarnel::agent {
namespace {

struct LimitWindowsListener final : TurnListener {
    void on_event(const TurnEvent&) override {}
};

class AgentRunLimitWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        quarnel::test::limit_registry_reset();
        // A refused key and a missing model of the replay's account, both still open.
        accounts::limit_record_failure("anthropic", "claude-x", "key refused", 3, now_s);
        accounts::limit_record_failure("anthropic", "claude-x", "no such model", 4, now_s);
    }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
    const uint64_t now_s = static_cast<uint64_t>(time(nullptr));
};


TEST_F(AgentRunLimitWindows, TheDefaultServicesClearTheWindows)
{
    TurnServices services;
    ASSERT_TRUE(services.limit_windows_clear("anthropic", "claude-x").has_value());
    EXPECT_EQ(accounts::limit_registry_window_kind("anthropic", "claude-x", now_s).first, std::nullopt);
    EXPECT_EQ(accounts::limit_registry_account_state("anthropic"), 0);
}

TEST_F(AgentRunLimitWindows, AnAnsweredRunClearsThemAndAFailedOneKeepsThem)
{
    {
        ProviderConnection connection = quarnel::test::replay({});
        AgentState agent = quarnel::test::agent_for_replay();
        LimitWindowsListener listener;
        ASSERT_FALSE(agent_run_wrapper_oneshot(agent, connection, "hi", {}, listener).has_value());
        // The key window never ends, so it is the latest of the two that cover the model.
        EXPECT_EQ(accounts::limit_registry_window_kind("anthropic", "claude-x", now_s).first, accounts::WindowKind::Key);
        EXPECT_EQ(accounts::limit_registry_window_kind("anthropic", "other", now_s).first, accounts::WindowKind::Key);
        const std::optional<accounts::LimitEntry> entry = accounts::limit_registry_entry("anthropic");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->windows.size(), 2u) << "the model window stays beside the key window";
        EXPECT_EQ(accounts::limit_registry_account_state("anthropic"), accounts::ACCOUNT_SIGNED_OUT);
    }
    ProviderConnection connection = quarnel::test::replay({quarnel::test::anthropic_answer({"fine"})});
    AgentState agent = quarnel::test::agent_for_replay();
    ASSERT_EQ(agent.account_text, "anthropic");
    ASSERT_EQ(agent.model, "claude-x");
    LimitWindowsListener listener;
    const TurnResult result = agent_run_wrapper_oneshot(agent, connection, "hi", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(accounts::limit_registry_window_kind("anthropic", "claude-x", now_s).first, std::nullopt);
    EXPECT_EQ(accounts::limit_registry_account_state("anthropic"), 0);
}

} // namespace
} // namespace quarnel::agent
