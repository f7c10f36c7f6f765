// screen/settings_window.h: the models, accounts and settings window drawn in place of the
// prompt: a box the width of the transcript over the rows left, the section rail (from 90
// columns) or the section list, the open section's page of rows, the status row and the hint
// row. Reads the state; writes back only the height it was given and the first row shown. UI
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "app/app_state.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// From this width the section rail stands in its own 16 columns.
inline constexpr uint64_t SETTINGS_RAIL_FROM = 90;
inline constexpr uint64_t SETTINGS_RAIL_COLUMNS = 16;

// The Composites grid's column widths on a page `page` columns wide for `composites` composites:
// one column for every 29 columns of the page (at least one, at most one per composite), the
// columns separated by one column each and the spare columns given to the first ones.
std::vector<uint64_t> composites_grid_widths(uint64_t page, size_t composites);

// Draws the open window into all the free rows; nothing (drawn = false) while it is closed. Too
// little room (fewer than 9 rows or 32 columns) gives the one line that asks for more.
WindowDrawn settings_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                                 render::FrameLines& lines);

} // namespace quarnel::screen
