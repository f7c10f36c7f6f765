/*
 * Follows a subagent launch from request to command line. task_child_command combines a launch
 * spec, an agent type, a model choice and a way to deliver the prompt into a program, its
 * arguments and a set of environment changes; task_plan_build starts earlier, from JSON arguments
 * and a TaskToolContext, and arrives at the same kind of command. task_session_follow must run
 * before a plan for that plan to see the session's current model and effort. Some inputs are
 * process-wide (the published research depth, sign-out marks, the ssh tool state, the job
 * counter), so those tests reset them or allow for what earlier tests left.
 */
#include "session/task/task_command.h"

#include "agent/deep/deep_args.h"
#include "session/task/builtin_types.h"
#include "session/task/task_context.h"
#include "session/task/task_plan.h"
#include "session/task/task_host.h"
#include "agent/agent_state.h"
#include "agent/permissions/model_slots.h"
#include "agent/permissions/session.h"
#include "agent/output_limit.h"

#include "accounts/claude/home.h"
#include "accounts/usage/backend_usability.h"
#include "tests/support/temp_dir.h"
#include "tools/ssh/tool_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

using namespace quarnel::session;

AgentType agent_type(const std::string& name, std::vector<std::string> tools = {}, std::string model = "",
                     uint32_t steps = 0)
{
    AgentType type;
    type.name = name;
    type.tools = std::move(tools);
    type.model = std::move(model);
    type.steps = steps;
    return type;
}

// The connection pair holds the address first and the account second; they end up as --url and
// --provider. Each call makes a fresh permission cell, so tests do not share a mode.
TaskLaunchSpec launch(std::optional<std::pair<std::string, std::string>> connection = std::nullopt)
{
    TaskLaunchSpec spec;
    spec.program = "/usr/bin/quarnel";
    spec.working_dir = "/work";
    spec.parent_connection = std::move(connection);
    spec.permission = std::make_shared<quarnel::state::PermissionModeCell>(uint8_t(quarnel::state::PermissionMode::Yolo));
    spec.depth = 1;
    return spec;
}

bool has_pair(const std::vector<std::string>& args, const std::string& name, const std::string& value)
{
    // Looks at every index, not every second one, because flags such as --json take no value and
    // shift the pairs. Writing i + 1 < size() rather than i < size() - 1 keeps an empty list from
    // wrapping round.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name && args[i + 1] == value)
            return true;
    return false;
}

// Finds the word in any position, as an option or as a value; the tests use it to show that an
// option is absent.
bool has(const std::vector<std::string>& args, const std::string& word)
{
    return std::find(args.begin(), args.end(), word) != args.end();
}

TEST(TaskChildCommand, ArgumentsInOrderWithThePromptOnStdin)
{
    ChildModelChoice choice;
    choice.current_model = "m1";
    choice.current_account = "openai";
    choice.effort = EffortChoice::named("high");
    const TaskCommand command =
        task_child_command(launch({{"http://h/v1", "openai"}}), agent_type("explore", {}, "", 60), choice, {}, std::nullopt);
    EXPECT_EQ(command.program, "/usr/bin/quarnel");
    EXPECT_EQ(command.working_dir, "/work");
    // The whole vector is compared, so a new or moved argument breaks this test. The type has no
    // model of its own, hence m1 from the choice; 60 comes from the type's steps.
    EXPECT_EQ(command.args, (std::vector<std::string>{"-p", "--json", "--no-session", "--agent", "explore", "--model", "m1",
                                                      "--effort", "high", "--max-steps", "60", "--provider", "openai",
                                                      "--url", "http://h/v1", "--permission", "yolo"}));
    EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_DEPTH"), "1");
    // The prompt goes as stdin's first line, and stdin stays the parent's channel: a watched child.
    EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_WATCH"), std::to_string(::getpid()));
    EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_IDLE_MS"), "300000");
}

// A canned asker for the parent's slot.
class YesAsker final : public quarnel::agent::PermissionAsker {
public:
    explicit YesAsker(bool can) : m_can(can) {}
    quarnel::agent::PermissionAnswer ask(const quarnel::agent::PermissionQuestion&,
                                         const quarnel::agent::InterruptedTest&) override
    {
        return {quarnel::agent::PermissionAnswer::Kind::Allow, {}};
    }
    bool can_ask() const override { return m_can; }

private:
    bool m_can;
};

TEST(TaskChildCommand, TheChildForwardsItsQuestionsOnlyToAnAskerThatCanAsk)
{
    struct Case {
        const char* name;
        std::optional<bool> installed_can_ask; // none: an empty slot
        std::optional<std::string> ask;
    };
    const Case cases[] = {
        {"an asker that can ask", true, "1"},
        {"an asker that cannot", false, std::nullopt},
        {"an empty slot", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskLaunchSpec spec = launch();
        spec.asker = std::make_shared<quarnel::agent::SharedAskerSlot>();
        if (c.installed_can_ask)
            quarnel::agent::permit_install_asker(*spec.asker, std::make_unique<YesAsker>(*c.installed_can_ask));
        const TaskCommand command = task_child_command(spec, agent_type("general"), {}, {}, std::nullopt);
        EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_ASK"), c.ask);
        // Pointer equality: the command shares the parent's slot instead of copying it, and does
        // so even where QUARNEL_TASK_ASK is not set.
        EXPECT_EQ(command.asker, spec.asker);
    }
    // No slot at all: nobody to ask.
    EXPECT_EQ(task_command_env_get(task_child_command(launch(), agent_type("general"), {}, {}, std::nullopt),
                                   "QUARNEL_TASK_ASK"),
              std::nullopt);
}

TEST(TaskChildCommand, PromptInArgumentEndsTheArguments)
{
    ChildModelChoice choice;
    const TaskCommand command =
        task_child_command(launch(), agent_type("general"), choice, PromptDelivery{"do it"}, std::nullopt);
    // Has to stop the test on failure, because size() - 2 on a shorter list would wrap and index
    // far out of range.
    ASSERT_GE(command.args.size(), 2u);
    // By the usual convention -- ends the options, so a prompt that begins with a dash is still
    // text.
    EXPECT_EQ(command.args[command.args.size() - 2], "--");
    EXPECT_EQ(command.args.back(), "do it");
    EXPECT_FALSE(has(command.args, "--effort"));
    EXPECT_TRUE(task_command_env_get(command, "QUARNEL_TASK_WATCH").has_value());
}

TEST(TaskChildCommand, DepthAndInputCeilingByType)
{
    const ChildModelChoice choice;
    struct Case {
        AgentType type;
        std::string depth;
        std::string ceiling;
    };
    // The launch depth is 1. Advisor and councillor are raised to 3, while explore stays at 1
    // although it too has the ceiling, so the two values follow separate rules. For the ceiling, a
    // list with bash and an empty list both give 0; the three lists of reading and searching tools
    // give 2000000.
    const std::vector<Case> cases = {
        {agent_type("general"), "1", "0"},
        {agent_type("advisor", {"read", "grep", "find", "web_search", "web_fetch"}), "3", "2000000"},
        {agent_type("councillor", {"read", "grep", "find"}), "3", "2000000"},
        {agent_type("explore", {"read", "grep", "find", "symbol", "outline", "web_search", "web_fetch"}), "1", "2000000"},
        {agent_type("mine", {"read", "bash"}), "1", "0"},
    };
    for (const Case& c : cases) {
        const TaskCommand command = task_child_command(launch(), c.type, choice, {}, std::nullopt);
        EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_DEPTH"), c.depth) << c.type.name;
        EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_MAX_INPUT"), c.ceiling) << c.type.name;
    }
}

TEST(TaskChildCommand, AccountAndAddressRules)
{
    struct Case {
        const char* name;
        std::string type_model;
        std::optional<std::pair<std::string, std::string>> connection;
        std::optional<std::string> current_account;
        std::optional<std::string> provider;
        std::optional<std::string> url;
    };
    // The child's account comes from the type's model after the @, else from the current account,
    // else from the connection. An account named in the model brings no --provider. The address is
    // passed on when the child's account is the connection's: openai against openai keeps it,
    // anthropic against openai drops it. In the second case the current account does match the
    // connection, but the type's account wins.
    const std::vector<Case> cases = {
        {"type's account matches the connection", "gpt@openai", {{"http://h", "openai"}}, std::nullopt, std::nullopt, "http://h"},
        {"type's account differs", "gpt@anthropic", {{"http://h", "openai"}}, "openai", std::nullopt, std::nullopt},
        {"no connection", "", std::nullopt, "openai", "openai", std::nullopt},
        {"connection without current account", "", {{"http://h", "openai"}}, std::nullopt, "openai", "http://h"},
        {"current account differs from connection", "", {{"http://h", "openai"}}, "anthropic", "anthropic", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildModelChoice choice;
        choice.current_model = "m";
        choice.current_account = c.current_account;
        const TaskCommand command =
            task_child_command(launch(c.connection), agent_type("general", {}, c.type_model), choice, {}, std::nullopt);
        if (c.provider)
            EXPECT_TRUE(has_pair(command.args, "--provider", *c.provider));
        else
            EXPECT_FALSE(has(command.args, "--provider"));
        if (c.url)
            EXPECT_TRUE(has_pair(command.args, "--url", *c.url));
        else
            EXPECT_FALSE(has(command.args, "--url"));
    }
}

TEST(TaskChildCommand, StreamIdleFromTheIdleTimeout)
{
    using std::chrono::milliseconds;
    // The result stays below the idle timeout by a margin that shrinks with it: 300000 less 30000,
    // 10000 less 2000, 4000 less 1000, 500 less 250. 330000 less 30000 would be 300000, and there
    // no value is given any more, while 329000 still gives 299000. Zero gives none either.
    EXPECT_EQ(task_stream_idle_ms(milliseconds(300000)), 270000u);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(10000)), 8000u);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(4000)), 3000u);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(500)), 250u);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(329000)), 299000u);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(330000)), std::nullopt);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(600000)), std::nullopt);
    EXPECT_EQ(task_stream_idle_ms(milliseconds(0)), std::nullopt);
}

TEST(TaskChildCommand, JobNamesCountUp)
{
    const std::string first = task_job_name_next();
    const std::string second = task_job_name_next();
    // Takes the digits after the last /t. The test compares two numbers with each other instead of
    // with a fixed one, as other tests in the process may have drawn names already.
    const auto number = [](const std::string& name) { return std::stoull(name.substr(name.rfind("/t") + 2)); };
    EXPECT_EQ(number(second), number(first) + 1);
}

// The live signed-out marks of Claude Code accounts reach the child, one per line; a sign-in
// that rewrites the watched files ends the mark, and the variable goes.
TEST(TaskChildCommand, SignedOutClaudeAccountsReachTheChild)
{
    quarnel::test::TempDir dir;
    // Nothing creates this file before the marks are set, so its first appearance further down is
    // the change that ends them both.
    const std::filesystem::path watched = dir / "credentials.json";
    quarnel::accounts::claude_signout_mark("claude-code/taskone", "signed out", {watched});
    quarnel::accounts::claude_signout_mark("claude-code/tasktwo", "signed out", {watched});
    const ChildModelChoice choice;
    const TaskCommand marked = task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt);
    const std::optional<std::string> list = task_command_env_get(marked, "QUARNEL_CLAUDE_SIGNED_OUT");
    ASSERT_TRUE(list) << "[" << quarnel::accounts::claude_signed_out_lines() << "]";
    // A search and not an equality, which leaves room for marks of other accounts in the same
    // process. Joining both names with one feed also checks their order.
    EXPECT_NE(list->find("claude-code/taskone\nclaude-code/tasktwo"), std::string::npos) << *list;
    EXPECT_FALSE(list->ends_with('\n'));

    std::ofstream(watched) << "{}";
    // The variable is worked out while the command is built, so a second command is needed to see
    // the change.
    const TaskCommand signed_in = task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt);
    const std::optional<std::string> after = task_command_env_get(signed_in, "QUARNEL_CLAUDE_SIGNED_OUT");
    EXPECT_TRUE(!after || after->find("claude-code/task") == std::string::npos) << *after;
}

// The live agy-cli marks reach the child sorted, without repeats, one per line; a mark whose
// sign-in file changed is left out, and with none left the variable goes.
TEST(TaskChildCommand, SignedOutAgyAccountsReachTheChild)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path token = dir / "token.json";
    std::ofstream(token) << "{}";
    // Clears what earlier tests marked, which is what lets the next checks compare the whole
    // value.
    quarnel::test::signed_out_reset();
    // b is marked first and twice, with a in between: the expected a, b shows both the sorting and
    // the dropped repeat.
    quarnel::accounts::signed_out_mark_name("agy-cli/b", {token});
    // Marked without a file to watch, so rewriting token.json does not end it; that is why it
    // alone remains in the second command.
    quarnel::accounts::signed_out_mark_name("agy-cli/a");
    quarnel::accounts::signed_out_mark_name("agy-cli/b", {token});
    const ChildModelChoice choice;
    const TaskCommand marked = task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt);
    EXPECT_EQ(task_command_env_get(marked, "QUARNEL_AGY_SIGNED_OUT"), "agy-cli/a\nagy-cli/b");

    std::ofstream(token) << "{\"signed\": \"in again\"}";
    const TaskCommand one = task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt);
    EXPECT_EQ(task_command_env_get(one, "QUARNEL_AGY_SIGNED_OUT"), "agy-cli/a");

    quarnel::test::signed_out_reset();
    const TaskCommand none = task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt);
    EXPECT_EQ(task_command_env_get(none, "QUARNEL_AGY_SIGNED_OUT"), std::nullopt);
}

// A child offers the ssh tools once its parent has brought them up; before, the variable is left
// as inherited.
TEST(TaskChildCommand, TheSshToolsReachTheChildOnceTheParentUsedThem)
{
    const ChildModelChoice choice;
    // The state is process-wide, so this half runs only while no earlier test has brought it up.
    if (!quarnel::tools::ssh_tool_state_made()) {
        EXPECT_EQ(task_command_env_get(task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt),
                                       "QUARNEL_TASK_SSH"),
                  std::nullopt);
    }
    (void)quarnel::tools::ssh_tool_state();
    EXPECT_EQ(task_command_env_get(task_child_command(launch(), agent_type("general"), choice, {}, std::nullopt),
                                   "QUARNEL_TASK_SSH"),
              "1");
}

TEST(TaskChildCommand, EnvironmentChangesApplyToTheInheritedOne)
{
    TaskCommand command;
    task_command_env_set(command, "A", "1");
    task_command_env_remove(command, "B");
    task_command_env_set(command, "A", "2");
    // Both touched names leave the inherited list, C=y stays, and the set value is appended after
    // it. A was set twice, yet one entry with the later value results.
    EXPECT_EQ(task_command_environment(command, {"A=0", "B=x", "C=y"}), (std::vector<std::string>{"C=y", "A=2"}));
}

} // namespace

namespace {

// While a research runs, its investigators get the step limit of its depth (20, 30, 40, 40) and,
// at Quick, medium effort unless their type names one; other types and other times keep their own.
TEST(TaskPlanBuild, AResearchBoundsItsInvestigatorsByItsDepth)
{
    struct Case {
        uint8_t published;
        std::string type;
        std::optional<std::string> own_effort;
        std::string steps;
        std::optional<std::string> effort;
    };
    // Depths 1 to 4 bound the investigator; 0 and 5 lie outside and leave it at 60. A type's own
    // high beats the medium of depth 1, and explore keeps 60 under that same depth.
    const Case cases[] = {
        {1, "investigator", std::nullopt, "20", "medium"},
        {1, "investigator", "high", "20", "high"},
        {2, "investigator", std::nullopt, "30", std::nullopt},
        {3, "investigator", std::nullopt, "40", std::nullopt},
        {4, "investigator", std::nullopt, "40", std::nullopt},
        {0, "investigator", std::nullopt, "60", std::nullopt},
        {5, "investigator", std::nullopt, "60", std::nullopt},
        {1, "explore", std::nullopt, "60", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(int(c.published)));
        // Process-wide and read when the plan is built, so it has to come before task_plan_build.
        quarnel::agent::deep_depth_publish(c.published);
        TaskToolContext context;
        context.agents = builtin_agent_types();
        // The assignment also happens with nullopt, which clears any effort the built-in type
        // might carry.
        for (AgentType& type : context.agents)
            if (type.name == c.type)
                type.effort = c.own_effort;
        context.launch = launch();
        const auto plan =
            task_plan_build(context, R"({"subagent_type": ")" + c.type + R"(", "prompt": "look", "description": "d"})");
        ASSERT_TRUE(plan.has_value()) << plan.error();
        const std::vector<std::string>& args = std::get<TaskChildPlan>(*plan).command.args;
        EXPECT_TRUE(has_pair(args, "--max-steps", c.steps)) << ::testing::PrintToString(args);
        const auto effort = std::find(args.begin(), args.end(), "--effort");
        if (c.effort) {
            EXPECT_TRUE(has_pair(args, "--effort", *c.effort)) << ::testing::PrintToString(args);
        } else {
            EXPECT_EQ(effort, args.end()) << ::testing::PrintToString(args);
        }
    }
    // Back to no research, or later tests in this process would plan under depth 1, the last one
    // published.
    quarnel::agent::deep_depth_publish(0);
}

} // namespace

namespace {

// A failed plan is reported and then becomes an empty list, so the caller's has_pair checks fail
// instead of reading a value that is not there. The list is returned by value because plan ends
// here.
std::vector<std::string> plan_args(TaskToolContext& context, const std::string& arguments)
{
    const auto plan = task_plan_build(context, arguments);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return plan ? std::get<TaskChildPlan>(*plan).command.args : std::vector<std::string>{};
}

// A `/model` or `/effort` between two subagents reaches the second; a type that names its own
// model or level keeps it.
TEST(TaskPlanBuild, EachSubagentTakesTheSessionsModelAndEffortAsTheyStandAtItsStart)
{
    TaskToolContext context;
    context.agents = builtin_agent_types();
    AgentType own = agent_type("own", {}, "typed-model");
    own.effort = "max";
    context.agents.push_back(own);
    context.launch = launch();
    context.session_model = "set-up-model";
    context.session_effort = quarnel::ai::EffortLevel::Low;
    const std::string general = R"({"prompt": "look", "description": "d"})";
    std::vector<std::string> args = plan_args(context, general);
    EXPECT_TRUE(has_pair(args, "--model", "set-up-model")) << "nobody followed yet: the set-up's";
    EXPECT_TRUE(has_pair(args, "--effort", "low"));

    quarnel::agent::AgentState agent;
    agent.model = "first-model";
    agent.effort_slots[0] = quarnel::ai::EffortLevel::Medium;
    // Copies model and effort into the context. The context does not watch these two, so the call
    // has to be repeated after a change.
    task_session_follow(context, agent);
    args = plan_args(context, general);
    EXPECT_TRUE(has_pair(args, "--model", "first-model"));
    EXPECT_TRUE(has_pair(args, "--effort", "medium"));

    agent.model = "second-model";
    quarnel::agent::session_effort_set_level(agent, uint8_t(quarnel::ai::EffortLevel::High));
    args = plan_args(context, general);
    EXPECT_TRUE(has_pair(args, "--model", "first-model")) << "the session's copy changes only when it is told";
    task_session_follow(context, agent);
    struct Case {
        std::string arguments;
        std::string model;
        std::string effort;
    };
    const Case cases[] = {
        {general, "second-model", "high"},
        {R"({"subagent_type": "explore", "prompt": "look", "description": "d"})", "second-model", "high"},
        {R"({"subagent_type": "own", "prompt": "look", "description": "d"})", "typed-model", "max"},
    };
    for (const Case& c : cases) {
        args = plan_args(context, c.arguments);
        EXPECT_TRUE(has_pair(args, "--model", c.model)) << c.arguments;
        EXPECT_TRUE(has_pair(args, "--effort", c.effort)) << c.arguments;
    }

    // The effort in use is the slot the session picked.
    agent.second_effort_slot = true;
    // Slot 0 still holds High, so xhigh proves that the picked slot is the one read.
    agent.effort_slots[1] = quarnel::ai::EffortLevel::Xhigh;
    task_session_follow(context, agent);
    EXPECT_TRUE(has_pair(plan_args(context, general), "--effort", "xhigh"));
    // The settings' level for subagents comes before the session's.
    context.crew = crew_new(std::nullopt, std::nullopt);
    crew_subagent_effort_set(*context.crew, quarnel::ai::EffortLevel::Low);
    EXPECT_TRUE(has_pair(plan_args(context, general), "--effort", "low"));
}

// The seats' effort is the checker's as the front end last handed it to the session, taken
// over by the session's thread or not; until then the set-up's.
TEST(TaskPlanBuild, TheCouncilsEffortIsTheCheckersLatest)
{
    TaskToolContext context;
    context.council.effort = "low";
    quarnel::agent::AgentState agent;
    agent.permit = std::make_unique<quarnel::agent::PermitSession>();
    // Unlike model and effort, the council's effort is looked up afresh through this link: one
    // follow is enough, and the later hand-overs show without another.
    task_session_follow(context, agent);
    EXPECT_EQ(task_session_now(context).council_effort, "low");
    // Plays the front end: it replaces slot 0 under the lock, since in a running session another
    // thread may be taking the slots at that moment. The first field stays nullopt; just the
    // effort varies.
    const auto hand = [&](std::optional<quarnel::ai::EffortLevel> effort) {
        const std::lock_guard lock(agent.permit->pending_models->lock);
        agent.permit->pending_models->slots[0] = quarnel::agent::PendingModelSlot{std::nullopt, effort};
    };
    hand(quarnel::ai::EffortLevel::High);
    EXPECT_EQ(task_session_now(context).council_effort, "high");
    // Moves the pending values over to the session. The answer must not change with it, so the
    // lookup has to cover both places.
    quarnel::agent::model_settings_take_pending(*agent.permit);
    EXPECT_EQ(task_session_now(context).council_effort, "high");
    // A pending slot without an effort differs from no pending slot: it overrides both the earlier
    // high and the set-up's low.
    hand(std::nullopt);
    EXPECT_EQ(task_session_now(context).council_effort, std::nullopt) << "a removed checker_effort leaves it unset";
}

} // namespace
