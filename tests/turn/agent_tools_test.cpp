// Who answers a call: the agent's own tools, the hooks of later services, or the dispatcher.
#include "turn/agent_tools.h"

#include "agent/activity_cell.h"
#include "tests/turn/batch_fixture.h"
#include "turn/extension_host.h"
#include "turn/question_tool.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;

// The history is emptied first, so the batch sees just this one message and index 0 holds its
// result; at() throws if the batch gave no result. The runner's list, the counters and the
// recorded events are not reset, so they add up over calls on the same fixture.
ai::ToolResultBlock agent_tools_one(BatchFixture& f, std::string name, std::string arguments)
{
    f.agent.history.clear();
    f.message({{std::move(name), std::move(arguments)}});
    return f.run().at(0);
}

// Nothing is installed for these names, so the batch answers them itself with an error result. One
// argument object serves a whole group, because the missing service is reported whatever the
// arguments say.
TEST(AgentTools, SwarmAndPeerToolsAnswerThatTheirServiceIsMissing)
{
    BatchFixture f;
    for (std::string_view name : {"swarm_add", "swarm_post", "swarm_check", "swarm_remove"}) {
        const ai::ToolResultBlock result = agent_tools_one(f, std::string(name), R"({"name":"w1","brief":"b"})");
        EXPECT_EQ(result.content, "swarm: not available yet") << name;
        EXPECT_TRUE(result.is_error);
    }
    for (std::string_view name : {"list_agents", "send_message"}) {
        const ai::ToolResultBlock result = agent_tools_one(f, std::string(name), R"({"to":"x","text":"hi"})");
        EXPECT_EQ(result.content, "peers: not available yet") << name;
        EXPECT_TRUE(result.is_error);
    }
    EXPECT_TRUE(f.runner.ran_calls().empty()) << "none of them reaches the dispatcher";
}

TEST(AgentTools, InstalledPeerToolsAnswer)
{
    // The peer hook lives outside the fixture, so it has to be set before the call and emptied
    // again afterwards. Left in place, it would still answer list_agents and send_message in a
    // later test of the same process.
    PEER_TOOL_RUN.set([](std::string_view name, std::string_view) { return tools::tool_text(std::string(name) + ": you are @lead"); });
    BatchFixture f;
    const ai::ToolResultBlock result = agent_tools_one(f, "list_agents", "{}");
    PEER_TOOL_RUN.set({});
    EXPECT_EQ(result.content, "list_agents: you are @lead");
    EXPECT_FALSE(result.is_error);
}

// The host lists both names, but lean_check is also one of the agent's own tools. Each side words
// its answer differently, so the content alone shows who took the call.
TEST(AgentTools, TheExtensionHostAnswersItsToolsButNotTheAgentsOwn)
{
    struct Host final : ExtensionHost {
        std::vector<ai::OfferedToolRow> tool_rows() override { return {{"canvas_draw", "d", "{}"}, {"lean_check", "d", "{}"}}; }
        std::vector<std::optional<Answer>> run_batch(std::span<const std::string>,
                                                     std::span<const std::pair<std::string, std::string>> calls,
                                                     const std::function<bool(size_t)>&,
                                                     const std::function<void(size_t, std::string_view)>&) override
        {
            // One answer is pushed per call and in the same order, so an answer's index matches
            // its call's index. The interruption and progress callbacks are ignored.
            std::vector<std::optional<Answer>> answers;
            for (const auto& [name, arguments] : calls)
                answers.push_back(Answer{false, name + " by the host"});
            return answers;
        }
    } host;
    BatchFixture f;
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
    env.extension_host = &host;
    // The slots are built by hand and run one index at a time, so neither the history nor
    // tool_batch_run takes part here.
    std::vector<BatchSlot> slots = {ToolCall{"c1", "canvas_draw", "{}"}, ToolCall{"c2", "lean_check", "{}"}};
    agent_tool_run(env, slots, 0);
    agent_tool_run(env, slots, 1);
    EXPECT_EQ(slot_result(slots[0])->content, "canvas_draw by the host");
    // Empty arguments make the agent's own lean_check fail its argument check. Getting that text,
    // and not "lean_check by the host", proves that the own tool comes before the host's row of
    // the same name.
    EXPECT_EQ(slot_result(slots[1])->content,
              "lean_check requires either `code` (Lean 4 source) or `path` (path to `.lean` file)");
    EXPECT_TRUE(f.runner.ran_calls().empty());
}

// The fixture's run sets no question asker and no partner service, so both names fall through to
// the fake runner, which echoes name and arguments. Both calls share one fixture, which is why the
// runner's list holds the two names in call order.
TEST(AgentTools, OwnToolsWithoutTheirServiceGoToTheDispatcher)
{
    BatchFixture f;
    EXPECT_EQ(agent_tools_one(f, "question", R"({"questions":[]})").content, R"(question ran: {"questions":[]})");
    EXPECT_EQ(agent_tools_one(f, "ask_partner", R"({"question":"why?"})").content, R"(ask_partner ran: {"question":"why?"})");
    EXPECT_EQ(f.runner.ran_calls(), (std::vector<std::string>{"question", "ask_partner"}));
}

TEST(AgentTools, ATodoCallThatChangedTheListIsReported)
{
    BatchFixture f;
    f.context->todo = std::make_shared<agent::TodoList>();
    // The lambda below keeps its own shared pointer to the list that the context holds, so a step
    // it adds is visible to the batch.
    const std::shared_ptr<agent::TodoList> list = f.context->todo;
    f.runner.answer = [list](std::string_view, std::string_view arguments) {
        if (arguments.find("add") != std::string_view::npos) {
            std::lock_guard lock(list->lock);
            agent::TodoStep step;
            step.text = "write the parser";
            // Ids count from 1: the list is empty at the first add, so the step gets 0 + 1 = 1.
            step.id = uint32_t(list->steps.size() + 1);
            list->steps.push_back(step);
        }
        return tools::tool_text("todo: ok");
    };
    // Counts over all events recorded so far, so a total that stays at 1 after the second call
    // means that call added none.
    auto todo_events = [&] {
        size_t n = 0;
        for (const test::SeenEvent& e : f.events)
            n += e.kind == BatchEventKind::TodoChanged;
        return n;
    };
    agent_tools_one(f, "todo", R"({"op":"add"})");
    EXPECT_EQ(todo_events(), 1u);
    agent_tools_one(f, "todo", R"({"op":"list"})");
    EXPECT_EQ(todo_events(), 1u) << "a todo call that changed nothing is not reported";

    // The event holds only a pointer to the steps, so this copy has to outlive it. It also gives
    // the comparison below a fixed value to check against.
    const std::vector<agent::TodoStep> steps = list->steps;
    BatchEvent changed{.kind = BatchEventKind::TodoChanged, .todo = &steps};
    const std::optional<agent::ProgressEvent> progress = batch_event_progress(changed);
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(*progress, agent::ProgressEvent{agent::ProgressTodo{steps}});
}

// Both call hooks return a default answer, and only the status calls are recorded, as the word, a
// bar and the detail. An empty detail therefore still shows, as in "answer|".
struct AgentToolsStatusHooks final : CallHooks {
    Answer pre_call(std::string_view, std::string_view) override { return {}; }
    Answer post_call(std::string_view, std::string_view, bool) override { return {}; }
    void status_word(std::string_view word, std::string_view detail) override
    {
        seen.push_back(std::string(word) + "|" + std::string(detail));
    }
    void status_restore(std::string_view detail) override { seen.push_back("restore|" + std::string(detail)); }
    std::vector<std::string> seen;
};

// The cell's current status as a watcher reads it: the top of the stack, else the idle base.
uint8_t current_status(agent::ActivityCell& cell)
{
    std::lock_guard hold(cell.lock);
    // With base 1 and an empty stack the result is 1 with the idle bit added; once 2 is pushed it
    // is plain 2, because a stacked status hides the base and carries no added bit.
    return cell.stack.empty() ? uint8_t(cell.base | agent::ACTIVITY_IDLE_BIT) : cell.stack.back();
}

// Samples the agent's status from inside the question, the one moment when the answering status
// should be on top. Reading it takes the cell's lock, so the caller must not be holding that lock
// while it asks.
struct AgentToolsAsker final : QuestionAsker {
    std::shared_ptr<agent::ActivityCell> cell;
    // Stays empty unless ask runs with a cell set, so a question that was never asked cannot pass
    // for one that saw status 0.
    std::optional<uint8_t> status_while_asked;
    QuestionReply ask(const agent::QuestionRequest& request) override
    {
        if (cell)
            status_while_asked = current_status(*cell);
        // The answers are sized by the request, one for each question, so the reply lines up with
        // the questions whatever their number.
        return {QuestionReply::Kind::Answered,
                std::vector<std::optional<QuestionAnswer>>(request.questions.size(), QuestionAnswer{1, ""}), ""};
    }
};

void agent_tools_ask(BatchFixture& f, QuestionAsker& asker, CallHooks& hooks)
{
    // The env keeps plain pointers to the asker and this lock. Both outlive the batch, because
    // tool_batch_run returns before the lock goes out of scope.
    std::mutex lock;
    f.message({{"question",
                R"({"questions":[{"header":"H","question":"Go?","options":[{"label":"yes"},{"label":"no"}]}]})"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .hooks = &hooks,
                 .sink = f.sink};
    env.question_asker = &asker;
    env.question_lock = &lock;
    tool_batch_run(env);
}

TEST(AgentTools, AQuestionShowsThatThePersonIsAnswering)
{
    BatchFixture f;
    f.agent.activity = std::make_shared<agent::ActivityCell>();
    // The label is what the hooks receive as detail, both when the question starts and when the
    // status is restored.
    f.agent.activity->label = "reading files";
    AgentToolsAsker asker;
    asker.cell = f.agent.activity;
    AgentToolsStatusHooks hooks;
    agent_tools_ask(f, asker, hooks);
    EXPECT_EQ(asker.status_while_asked, agent::ACTIVITY_ANSWERING);
    EXPECT_EQ(current_status(*f.agent.activity), agent::ACTIVITY_IDLE_BIT);
    // One question moves the status twice, a push before asking and a pop after it, so the
    // generation goes from 0 to 2 and the wake word keeps pace.
    EXPECT_EQ(f.agent.activity->generation, 2u);
    EXPECT_EQ(f.agent.activity->wake_word, 2u);
    EXPECT_EQ(hooks.seen, (std::vector<std::string>{"answer|reading files", "restore|reading files"}));

    // Without an activity cell the hooks still hear of it, with empty details.
    BatchFixture bare;
    AgentToolsAsker plain;
    AgentToolsStatusHooks bare_hooks;
    agent_tools_ask(bare, plain, bare_hooks);
    EXPECT_EQ(bare_hooks.seen, (std::vector<std::string>{"answer|", "restore|"}));
}

TEST(AgentTools, ActivityStatusStack)
{
    agent::ActivityCell cell;
    cell.base = 1;
    EXPECT_EQ(current_status(cell), 1 | agent::ACTIVITY_IDLE_BIT);
    agent::activity_status_push(cell, 2);
    agent::activity_status_push(cell, 2); // the same status again: nothing moves
    EXPECT_EQ(cell.generation, 1u);
    // The repeated push added no entry, so this single pop empties the stack and raises the
    // generation from 1 to 2. The two pops after it find nothing and leave it at 2.
    agent::activity_status_pop(cell);
    agent::activity_status_pop(cell);
    agent::activity_status_pop(cell); // an empty stack stays empty
    EXPECT_EQ(current_status(cell), 1 | agent::ACTIVITY_IDLE_BIT);
    EXPECT_EQ(cell.generation, 2u);
}

TEST(AgentTools, AnInterruptedTurnRunsNothingAndSendsNoStart)
{
    BatchFixture f;
    f.use_permit = false;
    // The stop flag is already true before the call is handed over, so the interruption must be
    // noticed before the runner is reached.
    f.agent.stop = std::make_shared<std::atomic<bool>>(true);
    f.message({{"bash", R"({"command":"make"})"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
    std::vector<BatchSlot> slots = {ToolCall{"call_1", "bash", R"({"command":"make"})"}};
    agent_tool_run(env, slots, 0);
    const ai::ToolResultBlock* result = slot_result(slots[0]);
    // slot_result gives a pointer, and the checks below read through it, so a slot without a
    // result has to end the test here.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->content, "the call was not run: the turn was interrupted");
    EXPECT_TRUE(result->is_error);
    EXPECT_TRUE(f.runner.ran_calls().empty());
    // Other kinds of event may still appear; only a start is ruled out, since the call never
    // began.
    for (const test::SeenEvent& e : f.events)
        EXPECT_NE(e.kind, BatchEventKind::CallStarted);
}

} // namespace
} // namespace quarnel::turn
