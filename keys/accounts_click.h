// keys/accounts_click.h: a left click inside the models, accounts and settings window turned into
// one SettingsAction: the detail card, the views menu, the left part and the row list, by the
// window's layout arithmetic. The window hands in its layout and the handlers of its parts. UI
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "keys/accounts_actions.h"

namespace quarnel::keys {

inline constexpr uint64_t ACCOUNTS_VIEW_COUNT = 12; // Models … Skills, in the views menu's order
inline constexpr uint64_t ACCOUNTS_MENU_COLUMNS = 16;

// The open detail card: where it stands, and what its rows hold.
struct AccountsCardClick {
    uint64_t top = 0;
    uint64_t left = 0;
    uint64_t height = 0;
    uint64_t width = 0;
    bool shows_list = false;
    uint64_t scroll = 0;
    std::optional<uint64_t> selected_entry;
    // The item kind of the list row at an index of the list laid out at a width and height
    // (none: no item there); the toggle (kinds 1 and 2) and the action (kind 8) of an item.
    std::function<std::optional<uint8_t>(uint64_t index, uint64_t width, uint64_t height)> item_kind;
    std::function<void(uint64_t index)> toggle;
    std::function<SettingsAction(uint64_t index)> item_action;
    // Selecting and activating a card entry.
    std::function<void(uint64_t entry)> entry_select;
    std::function<SettingsAction(uint64_t entry)> entry_activate;
    uint8_t last_clicked_kind = 0; // written back
};

// What the window tells the click handler.
struct AccountsClickView {
    bool open = false;
    bool asking = false;         // a question of the window is shown
    bool action_pending = false; // an action not applied yet
    uint64_t height = 0;         // the window's rows
    bool menu_column = false;    // the views menu stands in its own 16 columns
    bool menu_focus = false;
    bool list_focus = false;
    uint64_t current_view = 0;
    uint8_t left_mode = 0; // 2: the left part is a table
    uint64_t list_scroll = 0;
    bool search_default = true; // the list's search state is at its defaults
    std::optional<AccountsCardClick> card;
    // The row list: how many rows, whether one is a header, the cursor.
    uint64_t row_count = 0;
    std::function<bool(uint64_t row)> row_is_header;
    std::optional<uint64_t> cursor;
    // The parts' own handlers (row and column inside the part).
    std::function<SettingsAction(uint64_t row, uint64_t column)> left_click;
    std::function<SettingsAction(uint64_t row, uint64_t column)> table_click;
    std::function<SettingsAction(uint64_t row)> row_activate; // the same as Enter on it
    std::function<void()> search_reset;
    std::function<void(uint64_t view)> view_show;
};

// The window's split: wide (a left part and the row list right of it) or narrow.
struct AccountsSplit {
    bool wide = false;
    uint64_t content_width = 0;
    uint64_t left_width = 0; // L
};
AccountsSplit accounts_split(const AccountsClickView& view, uint64_t terminal_width);

// The view a row of the views menu chooses (M = height − 5 rows for the menu), the save row, or
// none.
struct AccountsMenuRow {
    std::optional<uint64_t> view;
    bool save = false;
};
AccountsMenuRow accounts_menu_row(uint64_t menu_rows, uint64_t current_view, uint64_t row);

// A click at row `row` (from the first row inside the border) and column `column`, the terminal
// `width` cells wide. Changes the window through the view's handlers (focus, cursor, view);
// answers None (41) when the click is not the window's.
SettingsAction accounts_click(AccountsClickView& view, uint64_t row, uint64_t column, uint64_t width);

} // namespace quarnel::keys
