#include "tui/next_turn.h"

#include "app/auto_turns.h"
#include "app/queued_turn.h"
#include "app/restart_blockers.h"
#include "app/running_keys_state.h"
#include "keys/boost_cycle.h"
#include "keys/message_queue.h"
#include "keys/post_turn.h"
#include "keys/ultra_cycle.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"

#include <utility>

namespace quarnel::tui {

namespace {

app::AppEffect start(app::TurnJob job) { return app::EffectStartTurn{std::move(job)}; }

} // namespace

app::AppEffect tui_next_turn_step(UiContext& ui, bool queue_may_go, app::Instant now)
{
    app::AppState& state = *ui.app.state;
    if (std::optional<app::AppState::TurnEndDue> due = std::exchange(state.turn_end_due, std::nullopt))
        keys::post_turn_drive(state, *due, now);
    // A model or account switch under way, or a restart that is due, goes first: nothing starts.
    if (state.turn_running != 0 || state.switches_in_flight != 0 || state.restart_request ||
        state.running_keys->restart_offer.restart_pending)
        return app::EffectNone{};
    // A newer build is to be taken up at this boundary: what would go on by itself waits for it.
    if (app::seamless_restart_due(state))
        return app::EffectNone{};
    // The ultra cycle's next prompt: in its working phase the goal's turn carries it.
    app::UltraCycle& cycle = state.cycle_state;
    if (cycle.pending_prompt) {
        if (cycle.phase == app::ULTRA_WORKING || cycle.phase == app::ULTRA_JUDGING) {
            if (std::optional<app::TurnJob> goal_turn = tui_goal_turn_due(ui, now))
                return start(std::move(*goal_turn));
        } else if (std::optional<app::TurnJob> job = keys::ultra_take_pending_prompt(state, now)) {
            return start(std::move(*job));
        }
    }
    if (state.queued_messages.empty())
        if (std::optional<app::TurnJob> refinement = keys::boost_refinement_start(state, now))
            return start(std::move(*refinement));
    const std::optional<app::Instant> ended_at = std::exchange(cycle.ended_at, std::nullopt);
    // Typed messages never go by themselves while an ultra cycle is on.
    if (cycle.phase == app::ULTRA_OFF && !state.queued_messages.empty()) {
        if (!queue_may_go)
            return app::EffectNone{};
        if (ended_at)
            keys::ultra_jobs_check_queued(state, *ended_at);
        // The oldest message goes; a `/ship`, `/pair`, `/rsi` or a resumed `/deep` at the front
        // holds the queue until the person sends it (Enter on the empty line) or takes it back.
        if (std::optional<app::TurnJob> next =
                app::queued_turn_take_next(state, keys::queued_turn_services(state, now)))
            return start(std::move(*next));
        if (std::optional<app::TurnJob> job = app::auto_turn_decide(state, now))
            return start(std::move(*job));
        return app::EffectNone{};
    }
    if (ended_at)
        if (std::optional<app::TurnJob> review = keys::ultra_jobs_wake(state, now, *ended_at))
            return start(std::move(*review));
    // Then whatever else would start by itself (the standing goal's next turn starts from the
    // idle loop, which asks the same decision again when this gives nothing).
    if (std::optional<app::TurnJob> job = app::auto_turn_decide(state, now))
        return start(std::move(*job));
    return app::EffectNone{};
}

} // namespace quarnel::tui
