// What a run's permission state takes once the run's client is open: the side models, the
// session's own model handle, and the connector that opens an assigned checker on its account.
#include "session/oneshot/run_session_options.h"

#include "agent/permissions/checker_exchange.h"
#include "agent/session_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarnel::session {
namespace {

// Makes an allowed decision in which the source matters: a change of checker removes those of the
// judge and keeps those of a human.
agent::RememberedDecision session_options_decision(std::string tool, agent::DecisionSource source)
{
    agent::RememberedDecision remembered;
    remembered.tool_name = std::move(tool);
    remembered.decision.allowed = true;
    remembered.decision.source = source;
    return remembered;
}

// The connector restores what the process had installed when the test ends.
class RunSessionOptions : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a connector installed by one test does not reach the
    // next.
    ~RunSessionOptions() override { agent::CHECKER_CONNECTOR.set(m_saved); }

    // The connection is of the recorded kind. Its dialect is the mark by which the tests tell it
    // from a connection that a connect callback makes.
    RunClient replay_client(ai::WireDialect dialect)
    {
        agent::RecordedAnswers answers;
        answers.dialect = dialect;
        RunClient client;
        client.connection = std::make_shared<agent::ProviderConnection>(agent::ProviderConnection{answers});
        return client;
    }

private:
    // Read while the fixture is constructed, before a test body can install anything.
    agent::CheckerConnector m_saved = agent::CHECKER_CONNECTOR.get();
};

TEST_F(RunSessionOptions, WithoutAPermissionStateNothingIsInstalled)
{
    // Empties the slot first, so that finding it empty at the end proves this call installed
    // nothing.
    agent::CHECKER_CONNECTOR.set(agent::CheckerConnector{});
    state::Settings settings;
    settings.checker = "small@custom/b";
    bool asked = false;
    // The settings do name a checker, yet without a permission state no connector is set and no
    // connection is asked for.
    apply_run_session_options(nullptr, settings, replay_client(ai::WireDialect::ChatCompletions),
                              [&](const state::ModelRef&, const state::AccountAddress&) -> Result<RoleConnection> {
                                  asked = true;
                                  return std::unexpected(Error::invalid("no"));
                              },
                              {"custom", "a"});
    EXPECT_FALSE(agent::CHECKER_CONNECTOR.get());
    EXPECT_FALSE(asked);
}

TEST_F(RunSessionOptions, TheSideModelsTheSessionsModelAndTheConnectorArrive)
{
    agent::PermitSession permit;
    // One decision from each source, so that just `read` is left once the checker changes.
    permit.decisions = {session_options_decision("bash", agent::DecisionSource::Judge),
                        session_options_decision("read", agent::DecisionSource::Human)};
    state::Settings settings;
    settings.checker = "small@custom/b";
    settings.checker_effort = ai::EffortLevel::High;
    settings.judge = "big@custom/a";
    // The run speaks ChatCompletions and the callback below answers with AnthropicMessages, so a
    // dialect shows later which connection a model was built on.
    const RunClient client = replay_client(ai::WireDialect::ChatCompletions);

    std::vector<std::pair<std::optional<std::string>, std::string>> asked; // model, account asked for
    // Holds `asked` by reference, so a connector built on this callback must not be called after
    // the test body ends. The fixture's destructor puts the earlier connector back.
    const ConnectCallback connect = [&](const state::ModelRef& reference,
                                        const state::AccountAddress& account) -> Result<RoleConnection> {
        const state::AccountAddress& used = reference.account ? *reference.account : account;
        asked.emplace_back(reference.model, state::account_address_text(used));
        // One alias fails on purpose, to show that the callback's message comes out of the
        // connector unchanged.
        if (used.alias == std::optional<std::string>("broken"))
            return std::unexpected(Error::invalid("the account has no key"));
        agent::RecordedAnswers answers;
        answers.dialect = ai::WireDialect::AnthropicMessages;
        return RoleConnection{answers, reference.model.value_or("default-model"), used, "custom", false};
    };
    apply_run_session_options(&permit, settings, client, connect, {"custom", "a"});

    // A new checker forgets the checker's decisions only.
    ASSERT_EQ(permit.decisions.size(), 1u);
    EXPECT_EQ(permit.decisions[0].tool_name, "read");
    const agent::ModelSlot& checker = permit.model_slots[agent::ModelRole::Checker];
    EXPECT_EQ(checker.reference, std::optional<std::string>("small@custom/b"));
    EXPECT_EQ(checker.effort, std::optional<ai::EffortLevel>(ai::EffortLevel::High));
    EXPECT_EQ(permit.model_slots[agent::ModelRole::Judge].reference, std::optional<std::string>("big@custom/a"));
    {
        // The published references are shared state, read under their lock. The inner scope
        // releases it before the calls further down. Index 0 holds the checker's reference.
        const std::lock_guard lock(permit.published_models->lock);
        EXPECT_EQ(permit.published_models->references[0], std::optional<std::string>("small@custom/b"));
        EXPECT_EQ(permit.published_models->session_model, permit.model_slots.session_model);
    }

    // The session's own handle speaks the run's connection.
    ASSERT_TRUE(permit.model_slots.session_model);
    EXPECT_EQ(permit.model_slots.session_model->wire_dialect(), ai::WireDialect::ChatCompletions);

    // The connector builds on the reference's account, else on the run's.
    const agent::CheckerConnector connector = agent::CHECKER_CONNECTOR.get();
    ASSERT_TRUE(connector);
    auto built = connector("small@custom/b");
    ASSERT_TRUE(built) << built.error();
    // The reference is split at the `@`: the model becomes the name and the account text the
    // second name.
    EXPECT_EQ(built->name, "small");
    EXPECT_EQ(built->second_name, "custom/b");
    ASSERT_TRUE(built->model);
    EXPECT_EQ(built->model->wire_dialect(), ai::WireDialect::AnthropicMessages);
    // A reference without an account falls back to the last argument of the set-up call, which
    // gives `custom/a`.
    auto defaulted = connector("small");
    ASSERT_TRUE(defaulted) << defaulted.error();
    EXPECT_EQ(defaulted->second_name, "custom/a");
    EXPECT_EQ(connector("small@custom/broken").error(), "the account has no key");
    // Three entries for three connector calls, the failed one included: the set-up call itself
    // opened no connection here.
    EXPECT_EQ(asked, (std::vector<std::pair<std::optional<std::string>, std::string>>{
                         {"small", "custom/b"}, {"small", "custom/a"}, {"small", "custom/broken"}}));

    // The same settings again keep what the session decided since.
    permit.decisions.push_back(session_options_decision("grep", agent::DecisionSource::Judge));
    apply_run_session_options(&permit, settings, client, connect, {"custom", "a"});
    EXPECT_EQ(permit.decisions.size(), 2u);
}

// In auto mode the checker's connection is built at set-up, once, and the batches reuse it.
TEST_F(RunSessionOptions, AutoModeOpensTheCheckerAhead)
{
    agent::PermitSession permit;
    // The mode has to be chosen before the settings are applied, because that call decides whether
    // the checker is opened at once.
    permit.shared->mode->choose(state::PermissionMode::Auto);
    state::Settings settings;
    settings.checker = "ahead@custom/c";
    // Counts the connections made: 1 after the set-up, and still 1 after the open below, which
    // shows that the ready one was reused.
    int built = 0;
    const ConnectCallback connect = [&](const state::ModelRef& reference,
                                        const state::AccountAddress& account) -> Result<RoleConnection> {
        ++built;
        return RoleConnection{agent::RecordedAnswers{}, reference.model.value_or(""), reference.account.value_or(account),
                              "custom", false};
    };
    apply_run_session_options(&permit, settings, replay_client(ai::WireDialect::ChatCompletions), connect,
                              {"custom", "a"});
    EXPECT_EQ(built, 1);
    auto opened = agent::checker_open_connection(permit.model_slots[agent::ModelRole::Checker]);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->name, "ahead");
    EXPECT_EQ(built, 1);
}

TEST_F(RunSessionOptions, AReplayedRunsCheckerIsAnsweredFromTheRecording)
{
    const RunClient client = replay_client(ai::WireDialect::ChatCompletions);
    // Here the callback comes from the client and not from a lambda. For a client on recorded
    // answers it has to return recorded answers too, even when the reference names another
    // provider than the run's.
    const ConnectCallback connect = run_client_role_connect(client, nullptr, {"openai", std::nullopt});
    auto role = connect(state::ModelRef{std::string("claude-x"), state::AccountAddress{"anthropic", std::nullopt}},
                        {"openai", std::nullopt});
    ASSERT_TRUE(role) << role.error().message();
    // Gives null for another kind of connection, so the test fails with a message instead of an
    // exception.
    const auto* recorded = std::get_if<agent::RecordedAnswers>(&role->connection);
    ASSERT_NE(recorded, nullptr);
    // The dialect follows the reference to `anthropic` and not the run's ChatCompletions, so it is
    // not simply copied along with the recording.
    EXPECT_EQ(recorded->dialect, ai::WireDialect::AnthropicMessages);
    // One recording serves the run and its checker.
    EXPECT_EQ(recorded->state, std::get<agent::RecordedAnswers>(client.connection->kind).state);
}

} // namespace
} // namespace quarnel::session
