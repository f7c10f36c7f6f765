// tui/ship_posts.h: what the `/ship` run waits to hand on after an event: its action to the
// session worker's permission pass, its draft request to the planning worker. A post that cannot
// go ends the run with the reason. UI thread.
#pragma once

namespace quarnel::tui {

struct UiContext;

void tui_ship_send(UiContext& ui);

} // namespace quarnel::tui
