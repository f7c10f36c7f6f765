// screen/menu_list.h: the completion menu drawn under the prompt: fitted into the rows left,
// scrolled to keep the selection in view, with "more" markers, the session list's group headers
// and the selected session's detail block. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/command_menu_state.h"
#include "render/frame_lines.h"
#include "screen/menu_rows.h"

namespace quarnel::screen {

// The rows the menu may take: min(terminal rows / 2, terminal rows (at least 1) − lines so far −
// 2 − 1 when the pair status line will be drawn, 70), never negative.
size_t menu_rows_budget(uint64_t terminal_rows, uint64_t lines_so_far, bool pair_status_below);

// Sets the menu's visible count and first shown row for the budget, keeping the selection in view.
void menu_window_fit(app::CommandMenu& menu, size_t budget);

// The rows the menu takes as fitted: entries, "more" markers, and for sessions the group headers
// and the detail block.
size_t menu_rows_needed(const app::CommandMenu& menu);

// Fits and draws the menu into the frame when it shows and the budget holds all of it (never a
// partial menu), and records the frame line of its first row in menu.drawn_first_line (−1 when
// not drawn). `width` is the transcript width.
void menu_list_draw(app::CommandMenu& menu, const MenuRoles& roles, uint64_t width, size_t budget,
                    render::FrameLines& frame);

} // namespace quarnel::screen
