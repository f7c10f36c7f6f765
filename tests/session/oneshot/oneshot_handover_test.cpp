// How a one-shot run is wired to where it runs: the task-child variables, the hand-over of an
// in-process subagent, a watched child's control-line reader and the session label.
#include "session/oneshot/handover.h"
#include "agent/agent_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quarnel::session {
namespace {

// Asked for at run time, because the variables count only when they name the real parent of this
// process. A value left over from another process must not turn a run into a task child.
std::string parent_id() { return std::to_string(getppid()); }

// The expected pair says first whether the run is a task child and second whether its parent
// watches it. The watch variable sets both, so the parent variable is not needed beside it.
TEST(OneshotHandover, TaskChildKindByTheTwoVariables)
{
    struct Case {
        std::string name;
        state::InjectedEnv::Vars vars;
        TaskChildKind kind;
    };
    const Case cases[] = {
        {"no variable", {}, {false, false}},
        {"the parent named", {{"QUARNEL_TASK_PARENT", parent_id()}}, {true, false}},
        {"the parent watching", {{"QUARNEL_TASK_WATCH", parent_id()}}, {true, true}},
        {"a leading plus", {{"QUARNEL_TASK_WATCH", "+" + parent_id()}}, {true, true}},
        {"another process", {{"QUARNEL_TASK_WATCH", std::to_string(getppid() + 1)}}, {false, false}},
        {"not a number", {{"QUARNEL_TASK_WATCH", "parent"}}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(task_child_kind(state::InjectedEnv(c.vars)), c.kind);
    }
}

// The environment is empty, so the hand-over pointer alone makes this an in-process run. The agent
// must hold the very same flag and inbox objects, not copies of their contents, or a cancel by the
// parent would not reach it. No stdin reader starts here.
TEST(OneshotHandover, AnInProcessSubagentTakesItsParentsFlagAndInbox)
{
    agent::AgentState agent;
    InProcessHandover handover;
    handover.cancel = std::make_shared<std::atomic<bool>>(false);
    handover.inbox = std::make_shared<agent::SideInbox>();
    Invocation invocation;
    const Result<TaskWiring> wiring = oneshot_task_wiring(agent, invocation, state::InjectedEnv(), &handover);
    ASSERT_TRUE(wiring);
    EXPECT_TRUE(wiring->in_process);
    EXPECT_EQ(agent.stop, handover.cancel);
    EXPECT_EQ(agent::agent_turn_scratch(agent).inbox, handover.inbox);
    EXPECT_FALSE(wiring->reader_started);
}

// What the installed reader saw: how often it was started, and whether it was given a queue for
// answers.
struct ReaderCalls {
    int starts = 0;
    bool forward = false;
};

// Stdin can serve one purpose at a time. If the prompt was read from it, or an attachment named -
// is to be, the control-line reader must not start. A missing reader is no failure: the wiring
// succeeds and carries a notice.
TEST(OneshotHandover, AWatchedChildHandsStdinToTheReaderUnlessStdinIsInput)
{
    struct Case {
        std::string name;
        bool installed;
        bool prompt_from_stdin;
        std::vector<OsText> attachments;
        bool started;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"reader installed", true, false, {}, true, std::nullopt},
        {"the prompt came from stdin", true, true, {}, false, std::nullopt},
        {"an image comes from stdin", true, false, {"-"}, false, std::nullopt},
        {"no reader yet", false, false, {}, false, "the task child's control-line reader: not available yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader captures this local by reference, so it may be called only within this round
        // of the loop. The next round installs another before it wires anything, and the last one
        // is removed after the loop.
        ReaderCalls calls;
        if (c.installed)
            task_stdin_reader_install([&calls](std::shared_ptr<agent::SideInbox>, ai::http::SharedFlag,
                                               std::shared_ptr<TaskAnswerQueue> answers) {
                ++calls.starts;
                calls.forward = answers != nullptr;
                return Result<void>{};
            });
        else
            task_stdin_reader_install(nullptr);
        agent::AgentState agent;
        Invocation invocation;
        invocation.prompt_from_stdin = c.prompt_from_stdin;
        invocation.attachments = c.attachments;
        // The ask variable is set in each row, yet the reader gets no answer queue, because this
        // fresh agent has no permission state.
        const Result<TaskWiring> wiring = oneshot_task_wiring(
            agent, invocation, state::InjectedEnv({{"QUARNEL_TASK_WATCH", parent_id()}, {"QUARNEL_TASK_ASK", "1"}}),
            nullptr);
        ASSERT_TRUE(wiring);
        EXPECT_TRUE(wiring->kind.watched);
        EXPECT_EQ(wiring->reader_started, c.started);
        EXPECT_EQ(calls.starts, c.started ? 1 : 0);
        // Questions are forwarded only where the run has a permission state to forward from.
        EXPECT_FALSE(calls.forward);
        EXPECT_EQ(wiring->notice, c.notice);
    }
    task_stdin_reader_install(nullptr);
}

TEST(OneshotHandover, AReaderThatCannotStartFailsTheRun)
{
    // The return type is written out because the body returns std::unexpected, which does not by
    // itself name Result<void>.
    task_stdin_reader_install([](std::shared_ptr<agent::SideInbox>, ai::http::SharedFlag,
                                 std::shared_ptr<TaskAnswerQueue>) -> Result<void> {
        return std::unexpected(Error::invalid("cannot start a thread"));
    });
    agent::AgentState agent;
    const Result<TaskWiring> wiring =
        oneshot_task_wiring(agent, Invocation{}, state::InjectedEnv({{"QUARNEL_TASK_WATCH", parent_id()}}), nullptr);
    // Removed before the assertions: a failed ASSERT returns at once and would leave the failing
    // reader installed for later tests.
    task_stdin_reader_install(nullptr);
    ASSERT_FALSE(wiring);
    EXPECT_EQ(wiring.error().message(), "cannot start a thread");
}

// The label is the cache key, a dash and the agent type, as in k and explore giving k-explore. It
// needs a task child, a key that is not empty and an agent type; if one is missing the label is an
// empty string.
TEST(OneshotHandover, TheSessionLabelOfAnAgentRunWithoutAJournal)
{
    struct Case {
        std::string name;
        state::InjectedEnv::Vars vars;
        std::optional<std::string> agent_type;
        std::string label;
    };
    const Case cases[] = {
        {"a task child with a cache key", {{"QUARNEL_TASK_PARENT", parent_id()}, {"QUARNEL_TASK_CACHE_KEY", "k"}},
         "explore", "k-explore"},
        {"an empty cache key", {{"QUARNEL_TASK_PARENT", parent_id()}, {"QUARNEL_TASK_CACHE_KEY", ""}}, "explore", ""},
        {"not a task child", {{"QUARNEL_TASK_CACHE_KEY", "k"}}, "explore", ""},
        {"no agent type", {{"QUARNEL_TASK_PARENT", parent_id()}, {"QUARNEL_TASK_CACHE_KEY", "k"}}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentState agent;
        Invocation invocation;
        invocation.agent = c.agent_type;
        const Result<TaskWiring> wiring = oneshot_task_wiring(agent, invocation, state::InjectedEnv(c.vars), nullptr);
        ASSERT_TRUE(wiring);
        // The environment is not passed here, so the cache key has to arrive through the wiring
        // made from it.
        EXPECT_EQ(oneshot_session_label(*wiring, invocation), c.label);
    }
}

// The agent is known by the journal's display label when the run keeps one, else by the label of
// a run without a journal; its hook hears each.
TEST(OneshotHandover, TheAgentTakesTheSessionLabelAndTellsItsHook)
{
    Invocation invocation;
    invocation.agent = "explore";
    agent::AgentState agent;
    std::vector<std::string> heard;
    agent.on_session_label = [&](std::string_view label) { heard.emplace_back(label); };
    const Result<TaskWiring> wiring = oneshot_task_wiring(
        agent, invocation,
        state::InjectedEnv({{"QUARNEL_TASK_PARENT", parent_id()}, {"QUARNEL_TASK_CACHE_KEY", "k"}}), nullptr);
    ASSERT_TRUE(wiring);
    // The display label is built from the path: the name of the directory that holds the file,
    // then the file name without its extension, with quarnel- in front.
    const agent::LiveSession journal("/data/sessions/5f3a/20261217-221900.jsonl", "/w", "m");
    oneshot_session_label_apply(agent, &journal, *wiring, invocation);
    EXPECT_EQ(agent.session_label, "quarnel-5f3a-20261217-221900");
    // A null journal selects the other label, and it replaces the one applied before.
    oneshot_session_label_apply(agent, nullptr, *wiring, invocation);
    EXPECT_EQ(agent.session_label, "k-explore");
    // The hook hears one label for each call, in the order of the calls.
    EXPECT_EQ(heard, (std::vector<std::string>{"quarnel-5f3a-20261217-221900", "k-explore"}));
}

} // namespace
} // namespace quarnel::session
