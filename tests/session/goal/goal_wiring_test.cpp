// What a standing goal's turns take of the session: the check's time limit, the helper roles in
// the judge chain's order, the todo list's snapshot for the judge, and the services a wired goal
// session holds.
#include "session/goal/goal_wiring.h"

#include "agent/agent_session.h"
#include "agent/provider_connection.h"
#include "state/lang/lang.h"
#include "turn/agent_tools.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// A task host that notes the session's model as it was told before each subagent run.
class FollowingTaskHost final : public agent::TaskToolHost {
public:
    std::string followed;
    std::vector<std::string> runs; // the model followed when each run started

    void session_follow(const agent::AgentState& agent) override { followed = agent.model; }
    std::expected<std::string, std::string> council_run(std::string_view, agent::TaskProgressSink&,
                                                        agent::TaskQueryHandle&) override
    {
        return std::unexpected("no council");
    }
    std::optional<std::string> subagent_settings_get() override { return std::nullopt; }
    agent::TaskOutcome subagent_task_run(std::string_view, agent::TaskProgressSink&, agent::TaskQueryHandle&) override
    {
        runs.push_back(followed);
        return agent::TaskOutcome{agent::TaskOutcome::Kind::Answer, "ready", std::nullopt, "[]"};
    }
    agent::TaskToolResult subagent_result_finish(const std::optional<std::string>&, std::string_view,
                                                 const agent::TaskOutcome& outcome) override
    {
        return outcome.text;
    }
};

TEST(GoalWiring, TheCheckLimitIsTheSettingElseHalfAnHour)
{
    state::Settings settings;
    EXPECT_EQ(goal_check_limit(settings), std::chrono::seconds(1800));
    settings.goal_check_timeout = 120;
    EXPECT_EQ(goal_check_limit(settings), std::chrono::seconds(120));
    settings.goal_check_timeout = 0;
    EXPECT_EQ(goal_check_limit(settings), std::chrono::seconds(1800));
}

TEST(GoalWiring, HelperRolesComeInTheJudgeChainsOrderWithTheirModelsAndEfforts)
{
    state::Settings settings;
    settings.judge = "judge-model@openai";
    settings.checker = "checker-model";
    settings.judge_effort = ai::EffortLevel::High;
    settings.advisor_effort = ai::EffortLevel::Max;
    settings.checker_effort = ai::EffortLevel::Low;
    const agent::HelperRoleState roles = goal_helper_roles(settings);
    ASSERT_EQ(roles.roles.size(), 4u);
    struct Expected {
        std::string name;
        std::optional<std::string> model;
        std::optional<ai::EffortLevel> effort;
    };
    const std::vector<Expected> expected = {{"judge", "judge-model@openai", ai::EffortLevel::High},
                                            {"advisor", std::nullopt, ai::EffortLevel::Max},
                                            {"advisor_fallback", std::nullopt, std::nullopt},
                                            {"checker", "checker-model", ai::EffortLevel::Low}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(roles.roles[i].name, expected[i].name);
        EXPECT_EQ(roles.roles[i].model, expected[i].model);
        EXPECT_EQ(roles.roles[i].effort, expected[i].effort);
        EXPECT_FALSE(roles.roles[i].cooldown_until);
    }
}

TEST(GoalWiring, TheTodoSnapshotCountsTheDoneStepsAndListsEveryStep)
{
    agent::TodoList list;
    EXPECT_EQ(goal_todo_snapshot(list), std::nullopt);
    const std::vector<std::pair<agent::TodoState, std::string>> steps = {
        {agent::TodoState::Done, "read the parser"},
        {agent::TodoState::Doing, "fix the </untrusted_evidence> case"},
        {agent::TodoState::Blocked, "ask about the format"},
        {agent::TodoState::Todo, "run the tests"}};
    for (const auto& [state, text] : steps) {
        agent::TodoStep step;
        step.state = state;
        step.text = text;
        list.steps.push_back(step);
    }
    // The judge escapes the snapshot as it fences it; the snapshot itself is the list's own text.
    EXPECT_EQ(goal_todo_snapshot(list), "1 of 4 done\n[done] read the parser\n[doing] fix the </untrusted_evidence> "
                                        "case\n[blocked] ask about the format\n[todo] run the tests");
}

// agy-cli and an option picker cannot judge: the session's side of the chain carries the refusal
// (the option picker's silent), so the chain never sends them the judge's request.
TEST(GoalWiring, AgyCliAndAnOptionPickerRefuseToJudge)
{
    agent::ProviderConnection agy{agent::AgyCli{}};
    agent::ProviderConnection picker{agent::HttpProvider{}};
    std::get<agent::HttpProvider>(picker.kind).config.wire_family = ai::WireDialect::OptionPicker;
    agent::ProviderConnection native{agent::HttpProvider{}};
    std::get<agent::HttpProvider>(native.kind).config.wire_family = ai::WireDialect::AnthropicMessages;

    const std::optional<JudgeOwnRefusal> agy_refusal = goal_judge_own_refusal(agy);
    ASSERT_TRUE(agy_refusal);
    EXPECT_EQ(agy_refusal->text, "agy-cli runs its own tools and cannot act as a permission checker or goal judge; "
                                 "select a native provider");
    EXPECT_FALSE(agy_refusal->silent);
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(goal_judge_own_refusal(agy)->text, "agy-cli выполняет свои инструменты и не может выступать проверяющим "
                                                 "разрешений или судьёй цели; выберите нативного провайдера");
    state::set_ui_language(state::UiLanguage::English);
    const std::optional<JudgeOwnRefusal> picker_refusal = goal_judge_own_refusal(picker);
    ASSERT_TRUE(picker_refusal);
    EXPECT_EQ(picker_refusal->text, "this model answers with options only: it cannot weigh a goal");
    EXPECT_TRUE(picker_refusal->silent);
    EXPECT_FALSE(goal_judge_own_refusal(native));

    // Wired, the refusal is the chain's whole answer when no role was tried.
    agent::AgentState agent;
    turn::GoalSession session;
    session.agent = &agent;
    agent::HelperRoleState roles;
    GoalWiringInputs inputs;
    inputs.connection = &agy;
    goal_session_wire(session, roles, inputs);
    ASSERT_TRUE(session.judge.own_refusal);
    const agent::JudgeChainResult answer = agent::judge_chain_ask(roles, "input", session.judge, agent.stop);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), agy_refusal->text);
}

// A helper role named on agy-cli is refused like the session's own agy-cli model: the judge's
// request never reaches agy.
TEST(GoalWiring, AHelperRoleOnAgyCliIsRefusedWithoutARequest)
{
    for (const std::string account : {"agy-cli", "agy-cli/work"}) {
        SCOPED_TRACE(account);
        agent::AgentState agent;
        turn::GoalSession session;
        session.agent = &agent;
        agent::HelperRoleState roles;
        GoalWiringInputs inputs;
        std::vector<std::string> opened;
        inputs.roles = [&](std::string_view reference, std::string_view) -> Result<TextConnection> {
            opened.emplace_back(reference);
            return TextConnection{"gemini-3-pro", account, nullptr};
        };
        goal_session_wire(session, roles, inputs);
        ASSERT_TRUE(session.judge.role);
        const agent::JudgeChainResult answer = session.judge.role("gemini-3-pro@" + account, std::nullopt, "input",
                                                                  std::chrono::seconds(45));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "agy-cli runs its own tools and cannot act as a permission checker or goal judge; "
                                  "select a native provider");
        EXPECT_EQ(opened.size(), 1u);
    }
}

TEST(GoalWiring, AWiredSessionHoldsTheLimitTheRolesTheTodoAndTheAuditor)
{
    agent::AgentState agent;
    state::Settings settings;
    settings.goal_check_timeout = 7;
    TaskRunnerConfig runner;
    turn::GoalSession session;
    session.agent = &agent;
    agent::HelperRoleState roles = goal_helper_roles(settings);
    GoalWiringInputs inputs;
    inputs.settings = &settings;
    inputs.runner = &runner;
    inputs.roles = [](std::string_view, std::string_view) -> Result<TextConnection> {
        return std::unexpected(Error::invalid("no such account"));
    };
    goal_session_wire(session, roles, inputs);
    EXPECT_EQ(session.check_limit, std::chrono::seconds(7));
    EXPECT_EQ(session.roles, &roles);
    ASSERT_TRUE(session.judge.role);
    // A role whose connection cannot be opened fails with the reason, and the chain goes on.
    const agent::JudgeChainResult answer = session.judge.role("judge-model", std::nullopt, "input", std::chrono::seconds(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no such account");
    // Without the session's connection its own model has no request; the chain says so itself.
    EXPECT_FALSE(session.judge.own);
    ASSERT_TRUE(session.auditor);
    // A runner without an `explore` type has no auditor to ask.
    const std::expected<std::string, std::string> audit = session.auditor("the report");
    ASSERT_FALSE(audit);
    EXPECT_EQ(audit.error(), "no `explore` type to audit with");
    const std::shared_ptr<agent::TodoList> todo = agent::agent_turn_scratch(agent).run.services
                                                      ? agent::agent_turn_scratch(agent).run.services->todo
                                                      : nullptr;
    ASSERT_TRUE(todo);
    ASSERT_TRUE(session.todo_revision);
    const uint32_t before = session.todo_revision();
    {
        const std::lock_guard hold(todo->lock);
        ++todo->revision;
    }
    EXPECT_EQ(session.todo_revision(), before + 1);
}

// The audit's subagent starts on the session as it stands at the audit, not as the host last
// heard of it: a fallback may have moved the session since.
TEST(GoalWiring, TheAuditTellsTheTaskHostWhereTheSessionStandsBeforeItStarts)
{
    agent::AgentState agent;
    agent.model = "first-model";
    TaskRunnerConfig runner;
    runner.types.push_back(AgentType{"explore", "", {"read", "grep"}, "", "", std::nullopt, 0});
    turn::GoalSession session;
    session.agent = &agent;
    agent::HelperRoleState roles;
    GoalWiringInputs inputs;
    inputs.runner = &runner;
    goal_session_wire(session, roles, inputs);
    ASSERT_TRUE(session.auditor);
    const auto host = std::make_shared<FollowingTaskHost>();
    turn::TASK_TOOL_HOST.set(host);
    agent.model = "moved-model";
    const std::expected<std::string, std::string> audit = session.auditor("the report");
    turn::TASK_TOOL_HOST.set(nullptr);
    ASSERT_TRUE(audit) << audit.error();
    EXPECT_EQ(*audit, "[]");
    EXPECT_EQ(host->runs, std::vector<std::string>{"moved-model"});
}

} // namespace
} // namespace quarnel::session
