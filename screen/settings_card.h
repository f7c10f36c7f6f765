// screen/settings_card.h: the settings window's card column: the lines of the selected row's
// card (a preference's help, its value or editor, its back-to-default line and its refusal)
// drawn one screen line at a time. Reads the state only. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/fwd.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// The card's lines laid out for `width` cells: each entry one screen line, already styled and
// padded to the width. Help texts wrap onto at most 12 lines. A row without card lines shows its
// help (screen/settings_card_help.h); empty when it has none either.
std::vector<std::string> settings_card_screen_lines(const app::AppState& state, const WindowRoles& roles,
                                                    uint64_t width);

// The same lines, with the screen line of the focused card line (0 while the card has no focus),
// so that a card taller than its column can be shown from where the cursor stays in view.
struct CardScreen {
    std::vector<std::string> lines;
    size_t focused = 0;
    // The focused line's column for the terminal cursor: 0, or where the typed text of a
    // preference being edited ends.
    uint64_t cursor_column = 0;
};
CardScreen settings_card_screen(const app::AppState& state, const WindowRoles& roles, uint64_t width);
// The first card line to show in a column of `rows` lines: 0 while the focused line fits, else
// the one that puts the focused line on the column's last line.
size_t settings_card_first_shown(const CardScreen& card, uint64_t rows);

} // namespace quarnel::screen
