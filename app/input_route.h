// app/input_route.h: the first stop of every decoded console input event: what belongs to the
// screen itself (size reports, the side panel's wheel, the full-screen view's selection, clicks,
// find bar and scroll keys) is handled here; the rest goes to the key dispatcher and the open
// sheet. UI thread only.
#pragma once

#include <optional>
#include <utility>

#include "app/app_effect.h"
#include "app/app_state.h"
#include "console/fullscreen_find.h"
#include "console/fullscreen_view.h"
#include "console/input_event.h"

namespace quarnel::app {

// The full-screen view when it is active (null in the inline view) and the first screen row of
// the input box in it.
struct RouteView {
    console::FullscreenView* view = nullptr;
    size_t input_first_row = 0;
};

// The key a plain click on the full-screen view becomes for the key dispatcher: a click on the
// live area, the side panel or an overlay; none for links, file places and empty places.
std::optional<console::KeyCode> click_target_key(const console::ClickTarget& target);

// The effect of the event and whether the screen is to be drawn again.
std::pair<AppEffect, bool> input_event_route(AppCtx& ctx, RouteView route, const console::InputEvent& event);

} // namespace quarnel::app
