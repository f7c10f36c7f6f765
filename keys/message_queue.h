// keys/message_queue.h: where a typed message goes (a turn of its own now, or the queue that the
// session drains when it is idle), and the command services that drain needs. UI thread only.
#pragma once

#include "app/app_state.h"
#include "app/queued_turn.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// A message the person typed (or that a command hands on as the person's words): a paused goal
// may resume by it ("goal resumed by your message"); then it starts a turn (StartTurn with the
// turn) or waits in the queue behind what waits already (Redraw). While a turn runs, or while an
// ultra cycle asks, waits on its card or works on a running goal, it waits.
KeyOutcome tui_submit_user_message(app::AppState& state, app::QueuedMessage message, app::Instant now);

// The slash-command layer as the queue's drain uses it, bound to this state.
app::QueuedTurnServices queued_turn_services(app::AppState& state, app::Instant now);

} // namespace quarnel::keys
