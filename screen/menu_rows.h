// screen/menu_rows.h: one row of the completion menu under the prompt (selection mark, the
// kind's prefix, the name in a column at least 13 cells wide, the description, an optional
// extra text) and the name and help of an argument-hint row. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_menu_state.h"

namespace quarnel::screen {

// The theme's sequences the menu writes; all empty with colours off.
struct MenuRoles {
    std::string_view prompt;
    std::string_view dim;
    std::string_view error;
    std::string_view selected;
    std::string_view reset;
    bool colours_on() const { return !reset.empty(); }
};

// Appends one row to a line the caller has taken. Outside texts (name, description, extra) are
// made terminal-safe first. `width` is the transcript width.
void menu_row_draw(const MenuRoles& roles, uint64_t width, std::string& line, std::string_view name,
                   std::string_view description, std::string_view extra, bool selected, std::string_view prefix);

// The word and help of the argument-hint row at first_shown + index, none past the list. A
// placeholder word and every help are in the UI language; literal words stay as typed.
struct ArgHintRowText {
    std::string_view word;
    std::string_view help;
    bool operator==(const ArgHintRowText&) const = default;
};
std::optional<ArgHintRowText> arg_hint_row(const app::CommandMenu& menu, size_t index);

} // namespace quarnel::screen
