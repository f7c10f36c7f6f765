// tui/next_turn.h: what comes after a turn's end: the cycles' step between turns runs, then, in a
// fixed order, the ultra cycle's next prompt, a due boost refinement, the next typed message in
// the queue (never while an ultra cycle is on), or the follow-up of an ended cycle's background
// jobs. UI thread only.
#pragma once

#include "app/app_effect.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// Runs the cycles' step for a turn end that waits for it, then chooses the next turn: the effect
// that starts it, or none. `queue_may_go`: a typed message waiting in the queue may go now (a
// failed turn leaves the queue to the person).
app::AppEffect tui_next_turn_step(UiContext& ui, bool queue_may_go, app::Instant now);

} // namespace quarnel::tui
