// The Antigravity model re-check of an exchange against a loopback provider that first calls the
// model unavailable: the catalog is refreshed at once, and the request goes out again only when
// the refreshed catalog lists the model; once per run, and never for another provider or without
// the failure classifier.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/exchange/antigravity_recheck.h"
#include "agent/provider_exchange.h"
#include "agent/run/run_state.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using quarnel::test::capabilities_give;

struct RecheckNotices final : TurnListener {
    std::vector<std::string> status;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            status.push_back(std::get<StatusPayload>(event.payload).text);
    }
};

// The classifier the tests install: a 404 answer is "model not available", anything else passes.
uint16_t class_of(const TurnError& error)
{
    return error.text.find("answered 404") != std::string::npos ? FAILURE_CLASS_MODEL_UNAVAILABLE : 0;
}
// Installs the classifier for one test and takes it away again.
struct RecheckServices {
    explicit RecheckServices(FailureClassifier classifier) { failure_classifier_install(classifier); }
    ~RecheckServices() { failure_classifier_install(nullptr); }
};

const std::string MISSING = R"({"error":{"message":"Requested entity was not found.","status":"NOT_FOUND"}})";

struct RecheckSession {
    AgentState agent;
    int refreshes = 0;
    std::vector<std::string> refreshed_accounts;

    std::vector<std::string> listed_asked; // "ACCOUNT MODEL" for each membership question

    RecheckSession(const std::string& account, bool listed)
    {
        agent.model = agent.model_record.name = "gemini-9-pro";
        agent.account_text = account;
        agent.model_record.default_output_limit = 4096;
        agent.model_limits_done = true;
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"hi"}}});
        agent_turn_scratch(agent).run.catalog_refresher = [this](std::string_view refreshed) {
            ++refreshes;
            refreshed_accounts.emplace_back(refreshed);
            return true;
        };
        agent_turn_scratch(agent).run.catalog_lists_model = [this, listed](std::string_view on, std::string_view model) {
            listed_asked.push_back(std::string(on) + " " + std::string(model));
            return listed;
        };
    }
};

ProviderConnection recheck_connection(const std::string& url)
{
    auto config = ai::provider::request_config_chat("sk", url);
    EXPECT_TRUE(config.has_value());
    return ProviderConnection{HttpProvider{std::move(*config)}};
}

TEST(AgentExchangeRecheck, UnavailableAntigravityModelIsCheckedOncePerRun)
{
    struct Case {
        const char* name;
        std::string account;
        bool classifier;
        bool listed;
        bool sent_again;
        int refreshes;
    };
    const Case cases[] = {
        {"the refreshed catalog lists the model: sent again", "antigravity/work", true, true, true, 1},
        {"not listed: the failure stands", "antigravity/work", true, false, false, 1},
        {"another provider: no re-check", "google", true, true, false, 0},
        {"no classifier yet: no re-check", "antigravity/work", false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecheckServices services(c.classifier ? class_of : nullptr);
        quarnel::test::LoopHost host({{404, MISSING, {}, "application/json"},
                             {200, test::chat_answer({"ok"})},
                             {404, MISSING, {}, "application/json"}});
        ProviderConnection connection = recheck_connection(host.url("/v1/chat/completions"));
        capabilities_give(connection, "antigravity", "gemini-9-pro", ai::capability::NativeFacts{});
        RecheckSession setup(c.account, c.listed);
        RecheckNotices listener;
        ExchangeResult result;
        provider_exchange_run(result, setup.agent, connection, connection_wire_dialect(connection), listener);
        EXPECT_EQ(result.has_value(), c.sent_again);
        if (!result) {
            EXPECT_NE(result.error().text.find("404"), std::string::npos) << result.error().text;
        }
        EXPECT_EQ(setup.refreshes, c.refreshes);
        if (c.refreshes != 0) {
            EXPECT_EQ(setup.refreshed_accounts, std::vector<std::string>{c.account});
            EXPECT_EQ(setup.listed_asked, std::vector<std::string>{c.account + " gemini-9-pro"});
            EXPECT_FALSE(setup.agent.model_limits_done); // the changed catalog is read again
        } else {
            EXPECT_TRUE(setup.agent.model_limits_done);
        }
        EXPECT_TRUE(listener.status.empty());

        size_t expected_bodies = c.sent_again ? 2 : 1;
        if (c.sent_again) {
            // The same run's next exchange does not check again: the 404 stands.
            ExchangeResult next;
            provider_exchange_run(next, setup.agent, connection, connection_wire_dialect(connection), listener);
            EXPECT_FALSE(next.has_value());
            EXPECT_EQ(setup.refreshes, 1);
            expected_bodies = 3;
        }
        EXPECT_EQ(host.bodies().size(), expected_bodies);
    }
}

TEST(AgentExchangeRecheck, ListedModelIsSentAgainWithTheEffortItNowTakes)
{
    RecheckServices services(class_of);
    quarnel::test::LoopHost host({{404, MISSING, {}, "application/json"}, {200, test::chat_answer({"ok"})}});
    ProviderConnection connection = recheck_connection(host.url("/v1/chat/completions"));
    ai::capability::NativeFacts facts;
    facts.efforts.state = ai::capability::ControlState::Controllable;
    facts.efforts.payload.names = {"low", "medium", "high"};
    capabilities_give(connection, "antigravity", "gemini-9-pro", facts);
    RecheckSession setup("antigravity", true);
    // The refreshed catalog brings the effort the first request went without.
    AgentState& agent = setup.agent;
    agent_turn_scratch(agent).run.catalog_refresher = [&agent](std::string_view) {
        agent.effort_text = "high";
        return false;
    };
    RecheckNotices listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(listener.status, std::vector<std::string>{"effort high: sent after all: the refreshed catalog lists the levels"});
    EXPECT_TRUE(agent.model_limits_done); // the refresh reported no change
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].find("reasoning_effort"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[1].find(R"("reasoning_effort":"high")"), std::string::npos) << bodies[1];
}

} // namespace
} // namespace quarnel::agent
