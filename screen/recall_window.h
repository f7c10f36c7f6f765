// screen/recall_window.h: the recall window (Ctrl+R), the session's earlier prompts searched by
// a query with the match set off in bold, and the layout of the first-run set-up wizard: its
// list height and scroll; the wizard's own rows are drawn by its owner. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/recall_state.h"
#include "app/setup_wizard_state.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr uint64_t RECALL_MAX_ROWS = 69;

// Draws the open recall window: the query line (the cursor goes there) and the matches of the
// prompt history, newest first. `pair_line_below`: the pair status line is drawn under it.
WindowDrawn recall_window_draw(app::RecallState& recall, std::span<const std::string> history,
                               bool pair_line_below, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines);

// Draws the wizard's rows for its step at a width with the flags word (bits 0-7 the thread's
// translate flag, 8-15 a state code 0-2, 16-23 a byte passed through), using the list height and
// first row the layout settled.
using SetupWizardRowsDraw =
    std::function<void(const app::SetupWizardState& wizard, uint64_t width, uint32_t flags, render::FrameLines& lines)>;

// Settles the wizard's list height and first row, then has `draw_rows` draw it (a box saying it
// is not available yet when there is none) and records its frame line range.
WindowDrawn setup_wizard_layout_draw(app::SetupWizardState& wizard, uint32_t flags, const SetupWizardRowsDraw& draw_rows,
                                     const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines);

} // namespace quarnel::screen
