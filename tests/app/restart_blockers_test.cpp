// The restart blockers: the first that applies for each kind of restart, and what the AppState
// says of them.

#include "app/restart_blockers.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/advice_requests.h"
#include "app/confirm_state.h"
#include "app/running_keys_state.h"
#include "app/worktree_move_state.h"

namespace quarnel::app {
namespace {

using B = RestartBlocker;
using M = RestartCheckMode;
using K = RestartVerdictKind;

// Checks two decisions about restarting: which blocker is reported for a given kind of restart,
// and whether a session may restart by itself at a turn boundary. The first is tested in two
// halves, flag sets turned into verdicts by restart_blockers_message and an AppState turned into
// flags by restart_collect_blockers; the advisor case joins them. The second starts from one state
// that is due and changes it a little in each case, asking seamless_restart_due for the answer.
RestartBlockers only(std::initializer_list<B> set)
{
    RestartBlockers blockers;
    // The list becomes flags, so the order written in a case has no bearing on which blocker is
    // reported.
    for (B b : set)
        blockers.set(b);
    return blockers;
}

TEST(RestartBlockers, TheFirstRuleThatAppliesDecides)
{
    struct Case {
        std::initializer_list<B> set;
        M mode;
        RestartVerdict want;
    };
    // A default verdict means nothing holds the restart. The mode decides whether a blocker
    // counts: running jobs hold back Idle but not Now, queued messages hold back Now but not
    // SeamlessBoundary. It also decides how: unsaved settings refuse a restart under Now and tell
    // the person what to do, while SeamlessIdle just waits. With several blockers set one text is
    // given, so the running turn wins over the unsaved settings, and the fold row over the shell
    // row.
    const Case cases[] = {
        {{}, M::Now, {}},
        {{B::BackgroundJobs}, M::Now, {}},
        {{B::BackgroundJobs}, M::Idle, {K::WaitFor, "the running jobs"}},
        {{B::QueuedMessages}, M::SeamlessBoundary, {}},
        {{B::QueuedMessages}, M::Now, {K::WaitFor, "the queued messages"}},
        {{B::SteeringNotTaken}, M::SeamlessBoundary, {K::WaitFor, "the queued messages"}},
        {{B::TurnRunning, B::SettingsUnsaved}, M::Now, {K::WaitFor, "the turn"}},
        {{B::SettingsUnsaved}, M::SeamlessIdle, {K::WaitFor, "what would be lost"}},
        {{B::SettingsUnsaved}, M::Now,
         {K::Refused, "the settings edits are not written: Ctrl+S writes them, then /restart"}},
        {{B::InputAttachments}, M::Now,
         {K::Refused, "the input holds attachments a restart would drop: send or detach them first"}},
        {{B::SessionNotWritten}, M::Now,
         {K::Refused, "this session is not written to the disk (--no-session): a restart would lose it"}},
        {{B::UiInUse}, M::Idle, {K::WaitFor, "the open window"}},
        {{B::UiInUse}, M::Now, {}},
        {{B::CycleWork}, M::Now, {K::WaitFor, "the Ultra cycle"}},
        {{B::CycleWork}, M::SeamlessIdle, {}},
        {{B::FoldRow, B::ShellCommandRow}, M::Now, {K::WaitFor, "/compact"}},
        {{B::ShellCommandRow}, M::Now, {K::WaitFor, "the `!` command"}},
        {{B::PermissionQuestion, B::QuestionCard}, M::Now, {K::WaitFor, "the permission question"}},
        {{B::SignIn}, M::SeamlessBoundary, {K::WaitFor, "the sign-in"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restart_blockers_message(only(c.set), c.mode), c.want) << c.want.text;
}

TEST(RestartBlockers, CollectedFromTheState)
{
    AppState state;
    // A fresh state has to give no blockers, or the flags found below could not be put down to the
    // fields set here.
    EXPECT_EQ(restart_collect_blockers(state).flags, RestartBlockers{}.flags);
    state.turn_running = 1;
    state.settings_unsaved = true;
    state.attachments.push_back("/tmp/x.png");
    // Typed text is enough for UiInUse; no window has to be open.
    state.input.text = "typed";
    // This one job raises ShellCommandRow and must not raise FoldRow: the two kinds of row are
    // told apart.
    state.running_jobs.push_back(JobRecord{"!make", "", std::nullopt, false, std::nullopt, ""});
    const RestartBlockers b = restart_collect_blockers(state);
    EXPECT_TRUE(b.has(B::TurnRunning));
    EXPECT_TRUE(b.has(B::SettingsUnsaved));
    EXPECT_TRUE(b.has(B::InputAttachments));
    EXPECT_TRUE(b.has(B::UiInUse));
    EXPECT_TRUE(b.has(B::ShellCommandRow));
    EXPECT_FALSE(b.has(B::FoldRow));
    EXPECT_FALSE(b.has(B::AdvisorRow));

    // An advisor's answer still to come would be lost: the advisor row holds the restart back.
    AppState asking;
    asking.advice->pending.push_back(AdviceItem{1, "advisor gpt", "which way?", "gpt"});
    const RestartBlockers waiting = restart_collect_blockers(asking);
    EXPECT_TRUE(waiting.has(B::AdvisorRow));
    EXPECT_EQ(restart_blockers_message(waiting, RestartCheckMode::Now).text, "the advisor");
}

// A session whose standing goal runs, with a newer build installed and updates from the local
// installation: the restart is to be taken at the turn boundary.
AppState goal_session_with_new_build()
{
    AppState state;
    // Updates on, a build installed and a goal running are each needed: cases below take one away
    // and the restart is no longer due.
    state.settings.updates = state::UpdateSource::Local;
    state.update_banner.installed_version = "9.9.9";
    agent::GoalView goal;
    goal.text = "the tests pass";
    goal.status.kind = agent::GoalStatus::Kind::Running;
    state.goal_state.active = goal;
    return state;
}

TEST(SeamlessRestart, DueAtATurnBoundaryWhereTheSessionWouldGoOnByItself)
{
    EXPECT_TRUE(seamless_restart_due(goal_session_with_new_build()));
    const struct {
        const char* what;
        std::function<void(AppState&)> change;
        bool due;
    } cases[] = {
        {"restart unset reads seamless", [](AppState& s) { s.settings.restart_on_update = state::RestartMode::Unset; }, true},
        {"seamless", [](AppState& s) { s.settings.restart_on_update = state::RestartMode::Seamless; }, true},
        {"idle waits for an idle pause", [](AppState& s) { s.settings.restart_on_update = state::RestartMode::Idle; }, false},
        {"ask", [](AppState& s) { s.settings.restart_on_update = state::RestartMode::Ask; }, false},
        {"updates off", [](AppState& s) { s.settings.updates = state::UpdateSource::Off; }, false},
        {"no build waits", [](AppState& s) { s.update_banner.installed_version.reset(); }, false},
        {"the build already taken up", [](AppState& s) { s.update_banner.restart_done_version = "9.9.9"; }, false},
        {"the goal paused", [](AppState& s) { s.goal_state.active->status.kind = agent::GoalStatus::Kind::Paused; }, false},
        {"no goal but a queued message",
         [](AppState& s) {
             s.goal_state.active.reset();
             // With the goal gone, a waiting message is what the session would go on with; a
             // default one is enough.
             s.queued_messages.emplace_back();
         },
         true},
        {"no goal but the interview",
         [](AppState& s) {
             s.goal_state.active.reset();
             // ULTRA_ASKING alone keeps the restart due, while ULTRA_WORKING in the next case,
             // with nothing pending, does not.
             s.cycle_state.phase = ULTRA_ASKING;
         },
         true},
        {"no goal, the cycle at work with nothing pending",
         [](AppState& s) {
             s.goal_state.active.reset();
             s.cycle_state.phase = ULTRA_WORKING;
         },
         false},
        {"a move into a worktree", [](AppState& s) { s.worktree_move->pending_move = PendingMove{}; }, false},
        {"a restart asked for", [](AppState& s) { s.running_keys->restart_offer.restart_asked = true; }, false},
        {"a turn runs", [](AppState& s) { s.turn_running = 1; }, false},
        {"the person types", [](AppState& s) { s.input.text = "half a"; }, false},
        {"a permission question", [](AppState& s) { s.permission_queue.emplace_back(); }, false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one change cannot carry over into the next.
        AppState state = goal_session_with_new_build();
        c.change(state);
        EXPECT_EQ(seamless_restart_due(state), c.due) << c.what;
    }
}

} // namespace
} // namespace quarnel::app
