// The deferred move and restart check: an armed move waits for what is in progress (said once),
// is dropped when refused; an installed build restarts the session only as the settings allow,
// at idle after its deadline; an asked restart waits and then is due.

#include <gtest/gtest.h>

#include "keys/move_restart_check.h"
#include "app/app_state.h"
#include "app/running_keys_state.h"
#include "app/worktree_move_state.h"
#include "app/confirm_state.h"

namespace quarnel::keys {
namespace {

using namespace std::chrono_literals;

// A state whose only unusual part is an armed move, so each test adds just the one thing that
// delays or refuses it.
app::AppState mr_moving()
{
    app::AppState state;
    state.worktree_move->pending_move = app::PendingMove{"/tmp/wt", "the task", "", {}};
    return state;
}

// A state with build 0.2.0 installed and not yet restarted into. `at` is the idle deadline, and
// nullopt means none is set.
app::AppState mr_updated(state::UpdateSource updates, state::RestartMode restart, std::optional<app::Instant> at)
{
    app::AppState state;
    state.settings.updates = updates;
    state.settings.restart_on_update = restart;
    state.update_banner.installed_version = "0.2.0";
    state.update_banner.idle_restart_at = at;
    return state;
}

// A wait keeps the pending move and returns false; the first check with nothing in the way returns
// true and marks it ready.
TEST(MoveRestartCheck, AMoveWaitsForTheTurnAndSaysSoOnce)
{
    app::AppState state = mr_moving();
    // Both the waiting and the free check get this same instant, so only the change of state can
    // alter the answer.
    const app::Instant now = std::chrono::steady_clock::now();
    state.turn_running = 1;
    EXPECT_FALSE(worktree_move_check(state, now));
    EXPECT_EQ(state.flash_text, "the move into the worktree waits for the turn to end");
    // The stored reason is what keeps the next check quiet: the message is flashed when the reason
    // is new, and the reason is cleared once the move is ready.
    EXPECT_EQ(state.worktree_move->move_wait_reason, "the turn");
    // Emptied by hand, so that a repeated message would show up in the next check.
    state.flash_text.clear();
    EXPECT_FALSE(worktree_move_check(state, now));
    EXPECT_TRUE(state.flash_text.empty()) << "the same reason is not said twice";
    state.turn_running = 0;
    EXPECT_TRUE(worktree_move_check(state, now));
    EXPECT_TRUE(state.worktree_move->move_ready);
    EXPECT_FALSE(state.worktree_move->move_wait_reason);
}

// Unsaved settings refuse the move rather than delay it: the pending move is removed, so later
// checks have nothing to retry, and the transcript says why.
TEST(MoveRestartCheck, ARefusedMoveIsDroppedWithItsReason)
{
    app::AppState state = mr_moving();
    state.settings_unsaved = true;
    EXPECT_FALSE(worktree_move_check(state, std::chrono::steady_clock::now()));
    EXPECT_FALSE(state.worktree_move->pending_move);
    ASSERT_FALSE(state.transcript.empty());
    // The expected text is the refusal's reason joined to the note on where the session stays;
    // find allows for other text around it in the line.
    EXPECT_NE(state.transcript.back().find("the settings edits are not written: Ctrl+S writes them, then /restart"
                                           "; the worktree is there, and the session stays where it is"),
              std::string::npos)
        << state.transcript.back();
}

TEST(MoveRestartCheck, AnInstalledBuildRestartsOnlyAsTheSettingsAllow)
{
    const app::Instant now = std::chrono::steady_clock::now();
    using state::RestartMode;
    using state::UpdateSource;
    // `at` is the idle deadline given to the state, and `due` is both the expected return value
    // and the expected restart_for_update flag.
    struct Case {
        UpdateSource updates;
        RestartMode restart;
        std::optional<app::Instant> at;
        bool due;
    };
    // The first row is the base case. The rows that aren't due each break a condition: a deadline
    // still a second ahead, no deadline at all, restarts off, updates off, or a mode that asks
    // first.
    const std::vector<Case> cases = {
        {UpdateSource::Auto, RestartMode::Idle, now - 1s, true},
        {UpdateSource::Local, RestartMode::Unset, now, true}, // unset counts as seamless
        {UpdateSource::Auto, RestartMode::Idle, now + 1s, false}, // its deadline has not passed
        {UpdateSource::Auto, RestartMode::Idle, std::nullopt, false},
        {UpdateSource::Auto, RestartMode::Off, now - 1s, false},
        {UpdateSource::Off, RestartMode::Idle, now - 1s, false},
        {UpdateSource::Site, RestartMode::Ask, now - 1s, false},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because the check writes its answer into the state.
        app::AppState state = mr_updated(c.updates, c.restart, c.at);
        EXPECT_EQ(worktree_move_check(state, now), c.due) << int(c.updates) << " " << int(c.restart);
        EXPECT_EQ(state.running_keys->restart_offer.restart_for_update, c.due);
    }
    app::AppState again = mr_updated(UpdateSource::Auto, RestartMode::Idle, now - 1s);
    // Everything else equals the first case above, which was due, so the matching version alone
    // stops a second restart into the same build.
    again.update_banner.restart_done_version = "0.2.0";
    EXPECT_FALSE(worktree_move_check(again, now)) << "already restarted into it";
}

TEST(MoveRestartCheck, AnIdleRestartThatMustWaitGivesUpItsDeadline)
{
    const app::Instant now = std::chrono::steady_clock::now();
    app::AppState state = mr_updated(state::UpdateSource::Auto, state::RestartMode::Idle, now - 1s);
    // Text in the input line means the session isn't idle. The passed deadline is cleared as well,
    // and since idle mode needs one, later checks don't restart the moment the line is emptied.
    state.input.text = "typing";
    EXPECT_FALSE(worktree_move_check(state, now));
    EXPECT_FALSE(state.update_banner.idle_restart_at);
    // Seamless and busy: it is checked at the turn's boundary, with no deadline needed.
    app::AppState seamless = mr_updated(state::UpdateSource::Auto, state::RestartMode::Seamless, std::nullopt);
    // A queued message doesn't hold back a seamless restart, and the missing deadline doesn't
    // either.
    seamless.queued_messages.push_back({"next", {}, {}});
    EXPECT_TRUE(worktree_move_check(seamless, now));
}

// An asked restart has three ends here: it waits for a running turn, is dropped with a line in the
// transcript, or becomes a restart request.
TEST(MoveRestartCheck, AnAskedRestartWaitsThenGoesAsSlashRestart)
{
    const app::Instant now = std::chrono::steady_clock::now();
    app::AppState state;
    state.running_keys->restart_offer.restart_asked = true;
    state.turn_running = 1;
    // The asked flag has to survive this wait, since the next check acts on it without being asked
    // again.
    EXPECT_FALSE(worktree_move_check(state, now));
    state.turn_running = 0;
    // Free to run, it goes as `/restart` goes: asked for at once, no job running.
    EXPECT_FALSE(worktree_move_check(state, now));
    // The check returned false although the restart goes ahead: on this path the answer is in
    // restart_request, not in the return value.
    EXPECT_TRUE(state.restart_request.has_value());
    EXPECT_FALSE(state.running_keys->restart_offer.restart_asked);
    EXPECT_FALSE(state.running_keys->restart_offer.restart_pending);

    app::AppState refused;
    refused.running_keys->restart_offer.restart_asked = true;
    // An attachment not yet sent refuses the restart, so the flag is cleared and the person has to
    // ask again.
    refused.attachments = {"a.png"};
    EXPECT_FALSE(worktree_move_check(refused, now));
    EXPECT_FALSE(refused.running_keys->restart_offer.restart_asked);
    ASSERT_FALSE(refused.transcript.empty());

    app::AppState busy;
    busy.running_keys->restart_offer.restart_asked = true;
    // No turn is running here, so the worktree operation is the only thing in the way.
    busy.confirm_windows->worktree_operation = "removing";
    EXPECT_FALSE(worktree_move_check(busy, now)) << "a worktree operation holds it back";
}

} // namespace
} // namespace quarnel::keys
