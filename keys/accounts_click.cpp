// keys/accounts_click.cpp: the accounts window's click regions and what each hands the click to.
#include "keys/accounts_click.h"

#include <algorithm>

namespace quarnel::keys {

namespace {

// Turns a click at a row and column into a SettingsAction, using the same geometry the window is
// laid out with. accounts_click asks the regions in a fixed order: an open card first, then the
// views menu, the left part and the row list, and each either answers through a callback of the
// view or changes focus and cursor itself. NotHandled means the click met nothing, Handled that
// only a redraw is due. In cards and in the list, the first click selects and a click on the
// selected entry activates it.
SettingsAction click_answer(SettingsActionKind tag)
{
    SettingsAction action;
    action.tag = tag;
    return action;
}
SettingsAction click_none() { return click_answer(SettingsActionKind::NotHandled); }
SettingsAction click_redraw() { return click_answer(SettingsActionKind::Handled); }

SettingsAction card_click(AccountsCardClick& card, uint64_t row, uint64_t column, uint64_t width, uint64_t height)
{
    if (card.height == 0 || row < card.top || row >= card.top + card.height || column < card.left ||
        column >= card.left + card.width)
        return click_none();
    // The top and bottom border rows swallow the click. Past this point k is at least 1, so k - 1
    // below cannot wrap around.
    if (row == card.top || row + 1 == card.top + card.height)
        return click_redraw();
    const uint64_t k = row - card.top;
    if (card.shows_list) {
        const uint64_t list_width = width > 4 ? width - 4 : 0;
        const uint64_t list_height = height > 5 ? height - 5 : 0;
        const std::optional<uint8_t> kind = card.item_kind ? card.item_kind(k - 1, list_width, list_height) : std::nullopt;
        if (!kind)
            return click_redraw();
        // Recorded for every item that has a kind, also when no callback follows. Kinds 1 and 2
        // are toggled in place, while kind 8 hands back an action of its own.
        card.last_clicked_kind = *kind;
        if ((*kind == 1 || *kind == 2) && card.toggle)
            card.toggle(k - 1);
        else if (*kind == 8 && card.item_action)
            return card.item_action(k - 1);
        return click_redraw();
    }
    if (k < 3)
        return click_redraw();
    // Entries begin on the fourth row of the card. With a scroll of 5, a click on k = 4 means
    // entry 6.
    const uint64_t entry = k - 3 + card.scroll;
    if (card.selected_entry == entry && card.entry_activate)
        return card.entry_activate(entry);
    card.selected_entry = entry;
    if (card.entry_select)
        card.entry_select(entry);
    return click_redraw();
}

SettingsAction row_list_click(AccountsClickView& view, uint64_t row)
{
    const uint64_t index = row + view.list_scroll;
    if (index >= view.row_count || (view.row_is_header && view.row_is_header(index)))
        return click_none();
    // A click on an unfocused list only brings the focus and moves the cursor, even if the cursor
    // was already on that row, so it never activates anything by surprise.
    if (!view.list_focus) {
        view.list_focus = true;
        view.menu_focus = false;
        view.cursor = index;
        return click_redraw();
    }
    if (view.cursor == index && view.row_activate)
        return view.row_activate(index);
    view.cursor = index;
    return click_redraw();
}

} // namespace

AccountsSplit accounts_split(const AccountsClickView& view, uint64_t terminal_width)
{
    AccountsSplit split;
    split.content_width =
        view.menu_column ? (terminal_width > ACCOUNTS_MENU_COLUMNS ? terminal_width - ACCOUNTS_MENU_COLUMNS : 0)
                         : terminal_width;
    const uint64_t width = split.content_width;
    split.wide = width >= 77 && view.list_focus && !(view.menu_focus && !view.list_focus);
    if (split.wide) {
        // The right part gets two fifths of the width, held to 30..50, and 7 columns are set
        // aside. Width 77 gives 30 and a left part of 40; width 130 gives 52, cut to 50, and 73.
        const uint64_t right = std::clamp<uint64_t>(2 * width / 5, 30, 50);
        split.left_width = width > right + 7 ? width - right - 7 : 0;
    } else {
        split.left_width = width > 4 ? width - 4 : 0;
    }
    return split;
}

AccountsMenuRow accounts_menu_row(uint64_t menu_rows, uint64_t current_view, uint64_t row)
{
    AccountsMenuRow out;
    if (menu_rows == 0 || row >= menu_rows)
        return out;
    // From 13 rows on the menu does not scroll: the row is the view's index, and the save line is
    // row 12 of exactly 13 rows, or row 13 when there are more.
    if (menu_rows >= 13) {
        if (row < ACCOUNTS_VIEW_COUNT)
            out.view = row;
        else if (row == (menu_rows == 13 ? 12u : 13u))
            out.save = true;
        return out;
    }
    if (row + 1 == menu_rows) {
        out.save = true;
        return out;
    }
    // A short menu scrolls just far enough to show the current view above the save line. With 8
    // rows and view 9 current, first is 3, so rows 0 to 6 stand for views 3 to 9.
    const uint64_t first = current_view + 1 > menu_rows - 1 ? current_view + 1 - (menu_rows - 1) : 0;
    if (first + row < ACCOUNTS_VIEW_COUNT)
        out.view = first + row;
    return out;
}

SettingsAction accounts_click(AccountsClickView& view, uint64_t row, uint64_t column, uint64_t width)
{
    if (!view.open || view.asking || view.action_pending)
        return click_none();
    // An open card takes the click whole: one beside it is not passed on to the window underneath.
    if (view.card)
        return card_click(*view.card, row, column, width, view.height);
    // Runs before the regions are tested, so even a click that meets nothing resets the search.
    if (!view.search_default && view.search_reset) {
        view.search_reset();
        view.search_default = true;
    }
    const AccountsSplit split = accounts_split(view, width);
    const uint64_t part_end = split.left_width + 3;

    // The views menu: its own column, or in place of the left part while it has the focus.
    const bool in_menu = view.menu_column ? column < ACCOUNTS_MENU_COLUMNS : (view.menu_focus && column < part_end);
    if (in_menu) {
        const AccountsMenuRow chosen = accounts_menu_row(view.height > 5 ? view.height - 5 : 0, view.current_view, row);
        if (chosen.save)
            return click_answer(SettingsActionKind::SaveLevels);
        if (!chosen.view)
            return click_none();
        view.current_view = *chosen.view;
        view.menu_focus = false;
        view.list_focus = false;
        if (view.view_show)
            view.view_show(*chosen.view);
        return click_redraw();
    }

    const uint64_t base = view.menu_column ? ACCOUNTS_MENU_COLUMNS + 2 : 2;
    // Stops at 0 left of the base, where the unsigned subtraction would wrap; left_part tests the
    // column again so that such a click is not taken for column 0.
    const uint64_t inside = column >= base ? column - base : 0;
    const bool left_part = column >= base && inside < part_end;
    if (left_part && (split.wide || !view.list_focus)) {
        if (view.left_mode == 2)
            return view.table_click ? view.table_click(row, inside) : click_none();
        return view.left_click ? view.left_click(row, inside) : click_none();
    }
    // In the wide layout the list begins after the left part; in the narrow one a focused list
    // owns all columns that the menu did not take.
    if (split.wide ? column >= base + part_end : view.list_focus)
        return row_list_click(view, row);
    return click_none();
}

} // namespace quarnel::keys
