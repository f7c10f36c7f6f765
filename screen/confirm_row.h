// screen/confirm_row.h: a question answered in one row: the action word, its subject in
// guillemets, a question mark, the action and cancel buttons (the selected one highlighted)
// and, when room is left, the key hint. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/confirm_state.h"
#include "render/frame_lines.h"
#include "screen/menu_rows.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// "delete «subject»?  [ delete ]  [ cancel ]  ←/→ choose · Enter", appended to a line the caller
// has started, within `room` cells; outside text (subject, label) is made terminal-safe and the
// subject cut so that both buttons fit. Ends in the dim role, which the caller resets. Returns
// the cells written.
uint64_t confirmation_row_draw(const app::ConfirmRecord& confirm, const MenuRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line);
// The same row inside a window, in the window's roles.
uint64_t confirmation_row_draw(const app::ConfirmRecord& confirm, const WindowRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line);
// The same row as a box row of a window `width` cells wide, appended to the frame's lines.
void confirm_box_row(const app::ConfirmRecord& confirm, std::string_view subject, const WindowRoles& roles,
                     uint64_t width, render::FrameLines& lines);

} // namespace quarnel::screen
