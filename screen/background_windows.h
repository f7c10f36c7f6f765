// screen/background_windows.h: the background jobs window and the schedule window: a box over the
// lower part of the frame with a title and a count, one row per entry, a detail or empty-state
// line, a key line and a bottom line; a one-line notice when the terminal is too small. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/fwd.h"
#include "screen/window_box.h"
#include "app/side_panel_state.h"

namespace quarnel::screen {

// Holds the selection within `count` entries and scrolls so that it stays among `visible` rows.
void window_list_keep(size_t count, size_t visible, size_t& selected, size_t& first);

// The time until a schedule fires, in whole units: "42s", "5m", "1h2m", "1h", "3d" (Russian unit
// letters in a Russian UI); a negative time counts as 0.
std::string schedule_time_left(int64_t seconds, bool russian);

// Each draws its window when it is open (`drawn` false otherwise) and sets the frame's
// small-window flag when only the notice fits. `now` is the frame's wall clock.
WindowDrawn jobs_sheet_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                            app::PanelInstant now, render::FrameLines& lines);
WindowDrawn schedule_sheet_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                                app::PanelInstant now, render::FrameLines& lines);

} // namespace quarnel::screen
