// While the decision step waits for the person, the activity shows the wait and the front end
// reads "decision"; the label comes back afterwards, also when no activity cell is installed.
#include "turn/permission_pass.h"

#include "agent/activity_cell.h"
#include "agent/permissions/asker.h"
#include "tests/support/temp_dir.h"
#include "turn/gate_step.h"
#include "tests/turn/batch_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;
using namespace quarnel::turn;

// Writes both status calls into one list, so a test sees their order as well as their texts. The
// two call hooks return a default answer and take no part in the result.
struct PermissionWaitHooks final : CallHooks {
    Answer pre_call(std::string_view, std::string_view) override { return {}; }
    Answer post_call(std::string_view, std::string_view, bool) override { return {}; }
    void status_word(std::string_view word, std::string_view detail) override
    {
        seen.push_back(std::string(word) + "|" + std::string(detail));
    }
    void status_restore(std::string_view detail) override { seen.push_back("restore|" + std::string(detail)); }
    std::vector<std::string> seen;
};

// Asks the person about every call: the waiting notice goes round the question.
// The cell's current status as a watcher reads it: the top of the stack, else the idle base.
uint8_t current_status(agent::ActivityCell& cell)
{
    // One lock covers both the emptiness test and the read of the top, since back() on a stack
    // emptied in between would be undefined.
    std::lock_guard hold(cell.lock);
    return cell.stack.empty() ? uint8_t(cell.base | agent::ACTIVITY_IDLE_BIT) : cell.stack.back();
}

// Plays the person's side of the decision without a real gate. The batch hands over its notice
// through waiting_notice, and decide calls it with true, looks at the status, then calls it with
// false, as a step that waits for an answer would.
class PermissionWaitStep final : public PermitStep {
public:
    // Null in the run without an activity cell; status_while_asked then stays empty.
    std::shared_ptr<agent::ActivityCell> cell;
    std::optional<uint8_t> status_while_asked;
    std::vector<VerdictKind> gate(std::span<const CallRef> calls) override
    {
        // One verdict for each call, so the result has the same length as the span.
        return std::vector<VerdictKind>(calls.size(), VerdictKind::Other);
    }
    bool checker_assigned() override { return false; }
    void check(size_t, std::span<const ai::ChatMessage>) override {}
    void waiting_notice(std::function<void(bool)> waiting) override { m_waiting = std::move(waiting); }
    std::vector<agent::CallDecision> decide(size_t, const std::function<bool()>&) override
    {
        // Calling an empty std::function throws, so the notice is used only if one was handed
        // over.
        if (m_waiting)
            m_waiting(true);
        // Read between the two notices, the only moment at which the waiting status can be seen.
        if (cell)
            status_while_asked = current_status(*cell);
        if (m_waiting)
            m_waiting(false);
        // One decision is enough because the test's message holds a single call.
        return {{"", "", std::nullopt, true, agent::DecisionSource::Human}};
    }
    std::vector<std::string> take_notices() override { return {}; }

private:
    std::function<void(bool)> m_waiting;
};

TEST(PermissionWait, TheDecisionShowsWhileThePersonIsAskedAndTheLabelComesBack)
{
    // The second round leaves the agent's activity null, so the notice must work with nothing to
    // push a status on.
    for (const bool with_cell : {true, false}) {
        SCOPED_TRACE(with_cell);
        turn::test::BatchFixture f;
        if (with_cell) {
            f.agent.activity = std::make_shared<agent::ActivityCell>();
            f.agent.activity->label = "reading files";
        }
        PermissionWaitHooks hooks;
        PermissionWaitStep step;
        // The step shares the agent's cell and so sees what the batch changes in it.
        step.cell = f.agent.activity;
        f.message({{"bash", R"({"command":"ls"})"}});
        BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                     .permit = &step, .hooks = &hooks, .sink = f.sink};
        tool_batch_run(env);
        // Without a cell there is no label, but both hook calls still come, as "decision|" and
        // "restore|".
        const std::string label = with_cell ? "reading files" : "";
        EXPECT_EQ(hooks.seen, (std::vector<std::string>{"decision|" + label, "restore|" + label}));
        EXPECT_EQ(f.runner.ran, (std::vector<std::string>{"bash"}));
        if (with_cell) {
            EXPECT_EQ(step.status_while_asked, agent::ACTIVITY_ANSWERING);
            // The status pushed for the wait was popped again, so the cell falls back to its idle
            // base.
            EXPECT_TRUE(f.agent.activity->stack.empty());
        }
    }
}

// The real gate in ask mode: the person's asker sees the wait on the activity while it is asked.
class PermissionWaitAsker final : public agent::PermissionAsker {
public:
    // The asker is moved into the session and out of the test's reach, so it writes to a vector
    // the test owns. That vector has to be alive whenever a question can be asked.
    explicit PermissionWaitAsker(std::shared_ptr<agent::ActivityCell> cell, std::vector<uint8_t>& seen)
        : m_cell(std::move(cell)), m_seen(seen)
    {
    }
    agent::PermissionAnswer ask(const agent::PermissionQuestion&, const agent::InterruptedTest&) override
    {
        // Samples the status inside the question itself. The cell is used without a null check, so
        // this asker needs a real one.
        m_seen.push_back(current_status(*m_cell));
        return {agent::PermissionAnswer::Kind::Allow, {}};
    }
    bool can_ask() const override { return true; }

private:
    std::shared_ptr<agent::ActivityCell> m_cell;
    std::vector<uint8_t>& m_seen;
};

TEST(PermissionWait, TheGatesQuestionIsAskedUnderTheDecisionStatus)
{
    quarnel::test::TempDir dir;
    turn::test::BatchFixture f;
    f.context->working_dir = dir.path();
    f.agent.activity = std::make_shared<agent::ActivityCell>();
    f.agent.activity->label = "editing";
    // The mode cell holds a single byte: the Ask mode with the explicit bit joined to it by an or.
    auto session = permit_session_for_run(dir.path(), std::nullopt, std::nullopt,
        std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask) | state::PERMISSION_MODE_EXPLICIT));
    std::vector<uint8_t> seen;
    // The asker has to be in the session before the batch runs, as the gate puts its question
    // through it.
    session->own_asker = std::make_unique<PermissionWaitAsker>(f.agent.activity, seen);
    std::unique_ptr<PermitStep> step = gate_permit_step(*session, "test-model");
    PermissionWaitHooks hooks;
    // The command would create a file, and in ask mode it leads to a question instead of passing
    // unasked.
    f.message({{"bash", R"({"command":"touch made.txt"})"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = step.get(), .hooks = &hooks, .sink = f.sink};
    tool_batch_run(env);
    // Exactly one entry: the person was asked once, and the waiting status was already up at that
    // moment. It is an ASSERT because the later checks mean little if nobody was asked.
    ASSERT_EQ(seen, (std::vector<uint8_t>{agent::ACTIVITY_ANSWERING}));
    EXPECT_EQ(hooks.seen, (std::vector<std::string>{"decision|editing", "restore|editing"}));
    EXPECT_TRUE(f.agent.activity->stack.empty());
    // The Allow answer let the call through to the runner.
    EXPECT_EQ(f.runner.ran, (std::vector<std::string>{"bash"}));
}

} // namespace
