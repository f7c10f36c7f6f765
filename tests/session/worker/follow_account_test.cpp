// Following the main account and the credentials job against a scripted connector: what the
// session connects to, which account it takes, and what the person is told.
#include "session/app_event.h"
#include "session/worker/follow_account.h"

#include "accounts/usage/limit_registry.h"
#include "agent/swarm/task_progress.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <set>

namespace follow_account_test {

using namespace quarnel;
using namespace quarnel::session;

// Drives the account-following calls with a connector that refuses chosen accounts and opens a
// recorded connection for the others. The fixture holds an agent on m1@p/a with an open
// connection, a channel standing in for the UI, and two lists filled by the agent's callback and
// the swarm hub's listener. The tests run a rebuild, a follow or a credentials job, then compare
// the connection, the account text, the connector's log and the events drained from the channel.
class ScriptedConnector final : public turn::SwitchConnector {
public:
    std::set<std::string> refused;
    std::vector<std::string> connects;

    Opened connect(std::string_view account, std::string_view provider, std::string_view model) override
    {
        // Logged before the refusal is looked up, so the log holds refused attempts too, in the
        // form model@account (provider).
        connects.push_back(std::string(model) + "@" + std::string(account) + " (" + std::string(provider) + ")");
        if (refused.contains(std::string(account)))
            return {std::nullopt, "no key for " + std::string(account)};
        return {agent::ProviderConnection{agent::RecordedAnswers{}}, std::nullopt};
    }
    Result<Resolved> resolve(const turn::SwitchTarget&, std::string_view) override
    {
        // These tests switch by address alone, so resolving a target simply answers with an error.
        return std::unexpected(Error::not_available("resolving"));
    }
};

class FollowAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is reset both before and after a test, so limits noted in one do not reach
        // the next.
        quarnel::test::limit_registry_reset();
        agent.model = "m1";
        agent.account_text = "p/a";
        // The callbacks hold the fixture's address, which is sound because the agent and its hub
        // are members of the same fixture.
        agent.on_model_change = [this](std::string_view model, std::string_view account) {
            told.push_back(std::string(model) + "@" + std::string(account));
        };
        agent.swarm_hub = std::make_shared<agent::SwarmHub>();
        agent.swarm_hub->set_listener([this](std::string_view model, std::string_view account) {
            swarm.push_back(std::string(model) + "@" + std::string(account));
        });
        connection.connection.emplace(agent::RecordedAnswers{});
    }
    void TearDown() override { quarnel::test::limit_registry_reset(); }

    // Empties the channel and turns each event into one line of text. Because it drains, a second
    // call shows only what was posted since the first, and the tests lean on that to show that a
    // repeated call posted nothing. Event kinds it has no words for still give a line, so an
    // unexpected event makes a comparison fail instead of vanishing.
    std::vector<std::string> notices()
    {
        std::vector<std::string> out;
        while (std::optional<AppEvent> event = channel.first->try_pop()) {
            if (const auto* notice = std::get_if<AppEventNotice>(&*event))
                out.push_back(notice->text);
            else if (const auto* switched = std::get_if<AppEventGoalAccountSwitched>(&*event))
                out.push_back("switched to " + switched->account);
            else if (const auto* changed = std::get_if<AppEventSettingsChanged>(&*event);
                     changed && std::holds_alternative<SettingsModelSwitch>(changed->change))
                out.push_back("the UI follows " + std::get<SettingsModelSwitch>(changed->change).model);
            else
                out.push_back("another event");
        }
        return out;
    }

    agent::AgentState agent;
    turn::TurnConnection connection;
    ScriptedConnector connector;
    // Both ends live as long as the fixture: the first is read by notices(), the second is the
    // sender handed to the calls under test.
    std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> channel = app_event_channel();
    std::vector<std::string> told;
    std::vector<std::string> swarm;
};

// The rebuild on its own: a new connection replaces the old one only when it opened; a failure
// keeps the old connection and says why in one line.
TEST_F(FollowAccount, TheRebuildReplacesTheConnectionOnlyWhenANewOneOpened)
{
    agent::RecordedAnswers own;
    // The old connection is marked by its stream list, so that kept() can tell it from the one the
    // connector opens, which is of the same kind but has no streams.
    own.state->streams = {"the old one"};
    connection = turn::TurnConnection{agent::ProviderConnection{std::move(own)}, ""};
    const auto kept = [&] {
        // Reads through the optional without a check, so the loop asserts that a connection is
        // there before calling it.
        const auto* recorded = std::get_if<agent::RecordedAnswers>(&connection.connection->kind);
        return recorded && recorded->state->streams == std::vector<std::string>{"the old one"};
    };
    // An empty error means only that some error must come back, without pinning its words.
    struct Case {
        std::string_view address;
        bool has_connector;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"q", true, "no key for q"},
        {"q", false, "switching the session's account: not available yet"},
        {"p/", true, std::nullopt}, // the parse error's own text
    };
    // Only "q" is refused. With the connector left out, the same address fails earlier and for
    // another reason, as the second case shows.
    connector.refused = {"q"};
    for (const Case& c : cases) {
        const std::optional<std::string> failed =
            connection_rebuild_for_account(agent, connection, c.has_connector ? &connector : nullptr, c.address);
        ASSERT_TRUE(failed) << c.address;
        if (c.error) {
            EXPECT_EQ(*failed, *c.error);
        }
        // The reason is shown as a single notice, so it must not contain a line break.
        EXPECT_EQ(failed->find('\n'), std::string::npos) << *failed;
        ASSERT_TRUE(connection.connection) << c.address;
        EXPECT_TRUE(kept()) << c.address;
    }
    EXPECT_EQ(connection_rebuild_for_account(agent, connection, &connector, "p/b"), std::nullopt);
    EXPECT_FALSE(kept()) << "the new connection took the old one's place";
    // The provider is the part of the address before the slash: "p/b" connects as account p/b with
    // provider p.
    EXPECT_EQ(connector.connects.back(), "m1@p/b (p)");
    // The rebuild alone changes neither the account nor what the person is told.
    EXPECT_EQ(agent.account_text, "p/a");
    EXPECT_EQ(notices(), std::vector<std::string>{});
}

TEST_F(FollowAccount, TheSessionGoesOnWithTheNewMainAccount)
{
    // False means the UI is still there to receive events; it does not say whether the switch
    // worked, as the failing cases below return it too.
    EXPECT_FALSE(session_follow_main_account(agent, connection, &connector, "p", channel.second));
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "account p/a has become the main one outside this session: the session goes on with it as p",
                             "the UI follows m1@p"}));
    EXPECT_EQ(agent.account_text, "p");
    // An address without a slash names account and provider at once, so "p" is logged as "m1@p
    // (p)".
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"m1@p (p)"}));
    EXPECT_EQ(told, (std::vector<std::string>{"m1@p"}));
    EXPECT_EQ(swarm, (std::vector<std::string>{"m1@p"}));
    EXPECT_TRUE(connection.connection);

    // The same address again: the connection is rebuilt, nothing is posted or told.
    EXPECT_FALSE(session_follow_main_account(agent, connection, &connector, "p", channel.second));
    EXPECT_EQ(notices(), std::vector<std::string>{});
    // Still one from the first call: the callback runs on a change of address, not on each
    // rebuild.
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(FollowAccount, AFailureLeavesTheSessionWithoutAProviderAndOneNotice)
{
    struct Case {
        std::string_view address;
        bool has_connector;
        std::string_view reason;
    };
    const Case cases[] = {
        {"p/", true, ""},
        {"q", true, "no key for q"},
        {"q", false, "switching the session's account: not available yet"},
    };
    for (const Case& c : cases) {
        // Called by hand for each case, since the case before left the connection empty. It puts
        // the agent back on p/a and opens a connection again, so that losing it is seen afresh.
        SetUp();
        connector.refused = {"q"};
        EXPECT_FALSE(session_follow_main_account(agent, connection, c.has_connector ? &connector : nullptr, c.address,
                                                 channel.second));
        const std::vector<std::string> said = notices();
        ASSERT_EQ(said.size(), 1u) << c.address;
        if (!c.reason.empty()) {
            EXPECT_EQ(said[0], c.reason);
        }
        // Unlike the bare rebuild, which keeps the old connection on failure, following the main
        // account drops it and stores the reason beside the empty place.
        EXPECT_FALSE(connection.connection) << c.address;
        EXPECT_EQ(connection.error, said[0]);
        // The account text stays on the old address, and neither the change callback nor a second
        // notice announces a switch that did not happen.
        EXPECT_EQ(agent.account_text, "p/a");
        EXPECT_TRUE(told.empty());
    }
    // With no provider and no model, the connection's own reason is the rebuild's error.
    agent::AgentState bare;
    // The reason already stored wins here, although a connector is at hand and "p" is not refused.
    turn::TurnConnection none{std::nullopt, "no model at hand"};
    EXPECT_EQ(connection_rebuild_for_account(bare, none, &connector, "p"), "no model at hand");
}

TEST_F(FollowAccount, CredentialsChangedWithoutAProviderTriesTheAccountAgain)
{
    connection = turn::TurnConnection{std::nullopt, "no key for p/a"};
    connector.refused = {"p/a"};
    // A retry that fails again is silent: the person already had the reason, and it stays in the
    // connection's error.
    EXPECT_FALSE(credentials_changed_job(agent, connection, &connector, channel.second));
    EXPECT_EQ(notices(), std::vector<std::string>{});
    EXPECT_EQ(connection.error, "no key for p/a");

    connector.refused.clear();
    // With the refusal lifted the same call opens p/a and posts two events, first the notice and
    // then the account switch.
    EXPECT_FALSE(credentials_changed_job(agent, connection, &connector, channel.second));
    EXPECT_EQ(notices(), (std::vector<std::string>{"account p/a has a key again: the session goes on with it",
                                                   "switched to p/a"}));
    EXPECT_TRUE(connection.connection);

    // A connection with nothing to refresh posts nothing.
    EXPECT_FALSE(credentials_changed_job(agent, connection, &connector, channel.second));
    EXPECT_EQ(notices(), std::vector<std::string>{});

    channel.first->close();
    connection = turn::TurnConnection{std::nullopt, "gone"};
    // With the channel closed, the job answers true, which tells the caller that the UI has gone.
    EXPECT_TRUE(credentials_changed_job(agent, connection, &connector, channel.second));
}

} // namespace follow_account_test
