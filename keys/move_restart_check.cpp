// keys/move_restart_check.cpp: the deferred move and restart check.

#include "keys/move_restart_check.h"

#include <string>

#include "app/notices.h"
#include "app/restart_blockers.h"
#include "app/confirm_state.h"
#include "app/running_keys_state.h"
#include "app/worktree_move_state.h"
#include "keys/commands/session_commands.h"

namespace quarnel::keys {

namespace {

using app::RestartCheckMode;
using app::RestartVerdictKind;

// The restart mode the settings give: 0 ask, 1 idle, 2 seamless (also unset), 3 off; updates
// that are off (or unset) make it off.
uint8_t restart_mode_of(const state::Settings& settings)
{
    switch (settings.updates) {
    case state::UpdateSource::Local:
    case state::UpdateSource::Site:
    case state::UpdateSource::Auto: break;
    case state::UpdateSource::Off:
    case state::UpdateSource::Unset: return 3;
    }
    switch (settings.restart_on_update) {
    case state::RestartMode::Ask: return 0;
    case state::RestartMode::Idle: return 1;
    case state::RestartMode::Seamless:
    case state::RestartMode::Unset: return 2;
    case state::RestartMode::Off: return 3;
    }
    return 3;
}

// A turn runs, or the session would go on by itself at its end: a seamless restart waits for
// the turn boundary rather than for an idle pause that would never come.
bool session_busy(const app::AppState& state)
{
    return state.turn_running == 1 || app::session_goes_on_by_itself(state);
}

bool move_check(app::AppState& state)
{
    app::WorktreeMoveState& move = *state.worktree_move;
    const app::RestartVerdict verdict =
        app::restart_blockers_message(app::restart_collect_blockers(state), RestartCheckMode::Now);
    switch (verdict.kind) {
    case RestartVerdictKind::None:
        move.move_wait_reason.reset();
        move.move_ready = true;
        return true;
    case RestartVerdictKind::WaitFor:
        if (move.move_wait_reason != verdict.text) {
            move.move_wait_reason = verdict.text;
            app::flash_for(state, app::notice_text(MOVE_WAITS_FOR, {app::ui_text(verdict.text)}),
                           std::chrono::steady_clock::now());
        }
        return false;
    case RestartVerdictKind::Refused:
        move.pending_move.reset();
        move.move_wait_reason.reset();
        app::app_push_notice_translated(state, app::ui_text(verdict.text) + app::ui_text(MOVE_REFUSED_TAIL));
        return false;
    }
    return false;
}

} // namespace

bool worktree_move_check(app::AppState& state, app::Instant now)
{
    if (state.worktree_move->pending_move)
        return move_check(state);
    if (state.worktree_move->pending_worktree_prompt || state.confirm_windows->worktree_operation)
        return false;

    app::RestartOffer& restart = state.running_keys->restart_offer;
    const uint8_t mode = restart_mode_of(state.settings);
    RestartCheckMode check = RestartCheckMode::Now;
    if (!restart.restart_asked) {
        const app::UpdateBanner& banner = state.update_banner;
        // A build waits that this session has not restarted into.
        if (!banner.installed_version || banner.restart_done_version == banner.installed_version)
            return false;
        if (mode == 2 && session_busy(state)) {
            check = RestartCheckMode::SeamlessBoundary;
        } else {
            if ((mode != 1 && mode != 2) || !banner.idle_restart_at || now < *banner.idle_restart_at)
                return false;
            check = mode == 1 ? RestartCheckMode::Idle : RestartCheckMode::SeamlessIdle;
        }
    }
    const app::RestartVerdict verdict = app::restart_blockers_message(app::restart_collect_blockers(state), check);
    switch (verdict.kind) {
    case RestartVerdictKind::None:
        // The restart the person asked for, now free to run, goes as `/restart` goes: at once, or
        // through the card that asks about the background jobs still running.
        if (check == RestartCheckMode::Now && !restart.restart_now_refused) {
            restart.restart_asked = false;
            (void)slash_restart(state);
            return false;
        }
        restart.restart_pending = true;
        restart.restart_for_update = check != RestartCheckMode::Now;
        break;
    case RestartVerdictKind::WaitFor:
        if (check == RestartCheckMode::Idle || check == RestartCheckMode::SeamlessIdle)
            state.update_banner.idle_restart_at.reset(); // no more automatic tries for this build
        break;
    case RestartVerdictKind::Refused:
        restart.restart_asked = false;
        app::app_push_notice_translated(state, verdict.text);
        break;
    }
    return restart.restart_pending;
}

} // namespace quarnel::keys
