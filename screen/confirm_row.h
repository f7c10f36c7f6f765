// screen/confirm_row.h: a question answered in one row: the action word, its subject in
// guillemets, a question mark, the action and cancel buttons (the selected one highlighted)
// and, when room is left, the key hint. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_menu_state.h"
#include "screen/menu_rows.h"

namespace quarnel::screen {

// Appends the row's content to a line the caller has started, within `room` cells; the subject
// (outside text) is made terminal-safe and cut so that both buttons fit. Ends in the dim role,
// which the caller resets. Returns the cells written.
uint64_t confirmation_row_draw(const app::ConfirmationState& confirm, const MenuRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line);

} // namespace quarnel::screen
