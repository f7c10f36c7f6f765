// screen/menu_list.cpp: fitting and drawing the completion menu.
#include "screen/menu_list.h"

#include <algorithm>
#include <string>

#include "console/width.h"
#include "platform/error.h"
#include "render/text_fit.h"
#include "screen/confirm_row.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Works out how much of the completion menu fits and draws that part. menu_rows_budget gives the
// row limit, menu_window_fit chooses the slice of items around the selection, and menu_rows_needed
// counts the rows that slice takes with its arrows, headers and details. menu_list_draw runs the
// last two in that order and draws only if the count is within the budget, so the counting and the
// drawing must agree row for row.
constexpr size_t MENU_ROWS_MAX = 70;
// Must equal the number of rows session_detail writes, since the fitting and the counting both
// reserve this many.
constexpr size_t SESSION_DETAIL_ROWS = 3;

// A session without a record counts as having no group, so it gets no header.
uint8_t session_group(const app::CommandMenu& menu, size_t position)
{
    const uint32_t index = menu.rows[position];
    return index < menu.session_records.size() ? menu.session_records[index].group : app::SESSION_GROUP_NONE;
}

// Header rows before the items [from, to): one per non-zero group that differs from the item
// before it, the first item counting as a change.
size_t group_changes(const app::CommandMenu& menu, size_t from, size_t to)
{
    size_t changes = 0;
    for (size_t i = from; i < to; ++i) {
        const uint8_t group = session_group(menu, i);
        // Testing `i == from` first also keeps `i - 1` from wrapping at position 0.
        if (group != app::SESSION_GROUP_NONE && (i == from || group != session_group(menu, i - 1)))
            ++changes;
    }
    return changes;
}

// Moves the window as little as possible: it first fills the blank space at the end, then brings
// the selection to the nearer edge. With 5 visible, first 3 and row 9 selected, first becomes 5.
void keep_selection(const app::CommandMenu& menu, size_t items, size_t visible, size_t& first)
{
    first = std::min(first, items > visible ? items - visible : 0);
    if (menu.selected_row < first)
        first = menu.selected_row;
    else if (menu.selected_row >= first + visible)
        first = menu.selected_row - visible + 1;
}

std::string_view group_label(uint8_t group)
{
    switch (group) {
    case app::SESSION_GROUP_PINNED: return "Pinned";
    case app::SESSION_GROUP_TODAY: return "Today";
    case app::SESSION_GROUP_YESTERDAY: return "Yesterday";
    default: return "Earlier";
    }
}

void more_row(const MenuRoles& roles, std::string_view arrow, size_t count, render::FrameLines& frame)
{
    std::string& line = render::frame_next_line(frame);
    line += roles.dim;
    line += "  ";
    line += arrow;
    line += ' ';
    line += std::to_string(count);
    line += ' ';
    line += state::translate_ui_text("more");
    line += roles.reset;
}

// Views into strings held elsewhere, to be used before the menu's lists change.
struct RowTexts {
    std::string_view name;
    std::string_view description;
    std::string_view extra;
};

template <class List>
const auto& list_at(const List& list, uint32_t index)
{
    if (index >= list.size())
        fatal("completion menu row past its list");
    return list[index];
}

// `rows` maps a menu position to an index in the list belonging to the menu's kind.
RowTexts row_texts(const app::CommandMenu& menu, size_t position)
{
    const uint32_t index = menu.rows[position];
    switch (menu.kind) {
    case app::MenuKind::PeerMention:
    case app::MenuKind::SendTarget: {
        const app::MenuRowText& row = list_at(menu.peer_rows, index);
        return {row.name, row.detail, {}};
    }
    case app::MenuKind::Command: {
        const app::MenuEntry& entry = list_at(menu.entries, index);
        return {entry.name, entry.help, {}};
    }
    case app::MenuKind::Argument: {
        // Argument hints are looked up by their place in the shown window: position 6 with
        // first_shown 4 asks for row 2. The window must therefore be fitted before this is called.
        const std::optional<ArgHintRowText> hint = arg_hint_row(menu, position - menu.first_shown);
        return hint ? RowTexts{hint->word, hint->help, {}} : RowTexts{};
    }
    case app::MenuKind::Path: {
        const app::PathEntry& entry = list_at(menu.listing, index);
        return {entry.name, entry.detail, {}};
    }
    case app::MenuKind::RolePreset: {
        const app::MenuRowText& row = list_at(menu.role_rows, index);
        return {row.name, row.detail, {}};
    }
    case app::MenuKind::Session: {
        const app::MenuRowText& row = list_at(menu.session_rows, index);
        const std::string_view extra =
            index < menu.session_records.size() ? std::string_view(menu.session_records[index].extra) : "";
        return {row.name, row.detail, extra};
    }
    }
    return {};
}

// Send targets share the peer list with mentions but are shown without the "$".
std::string_view kind_prefix(app::MenuKind kind)
{
    switch (kind) {
    case app::MenuKind::PeerMention: return "$";
    case app::MenuKind::Command: return "/";
    default: return "";
    }
}

void detail_row(const MenuRoles& roles, uint64_t width, std::string_view prefix, std::string_view text,
                render::FrameLines& frame)
{
    std::string& line = render::frame_next_line(frame);
    line += roles.dim;
    line += prefix;
    const uint64_t used = console::styled_text_width(prefix);
    // Owns the cleaned text while the line below reads a view of it.
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    line += render::text_fit_width(safe.view(), width > used ? width - used : 0);
    line += roles.reset;
}

void session_detail(const app::CommandMenu& menu, const MenuRoles& roles, uint64_t width, render::FrameLines& frame)
{
    static const app::SessionMenuRecord NO_SESSION;
    const app::SessionMenuRecord* record = &NO_SESSION;
    if (menu.selected_row < menu.rows.size() && menu.rows[menu.selected_row] < menu.session_records.size())
        record = &menu.session_records[menu.rows[menu.selected_row]];
    detail_row(roles, width, state::translate_ui_text("    you \u203A "), record->preview_first, frame);
    detail_row(roles, width, "    \u21B3 ", record->preview_second, frame);

    std::string& line = render::frame_next_line(frame);
    line += roles.dim;
    line += "    ";
    const uint64_t room = width > 5 ? width - 5 : 0;
    // The question appears only while its own session is selected; elsewhere the key hints return.
    if (menu.session_delete && record != &NO_SESSION && menu.session_delete->session_id == record->id) {
        const std::string_view subject = record->name.empty() ? std::string_view(record->id) : record->name;
        confirmation_row_draw(menu.session_delete->confirm, roles, room, subject, line);
    } else {
        line += render::text_fit_width(
            state::translate_ui_text("Ctrl+E rename \u00B7 Ctrl+F pin \u00B7 Ctrl+X delete"), room);
    }
    line += roles.reset;
}

} // namespace

size_t menu_rows_budget(uint64_t terminal_rows, uint64_t lines_so_far, bool pair_status_below)
{
    // The smallest of three limits wins: with 40 terminal rows, 10 lines so far and the status
    // below, 27 are left, but half the terminal caps the menu at 20.
    const uint64_t rows = std::max<uint64_t>(terminal_rows, 1);
    const uint64_t taken = lines_so_far + 2 + (pair_status_below ? 1 : 0);
    const uint64_t left = rows > taken ? rows - taken : 0;
    return size_t(std::min<uint64_t>({terminal_rows / 2, left, MENU_ROWS_MAX}));
}

void menu_window_fit(app::CommandMenu& menu, size_t budget)
{
    const size_t items = menu.rows.size();
    // Headers are counted over the whole list because the slice is not chosen yet; no slice needs
    // more of them than that.
    const size_t extra =
        menu.kind == app::MenuKind::Session ? SESSION_DETAIL_ROWS + group_changes(menu, 0, items) : 0;
    // The item rows left once one row is set aside for an arrow. If the items fit in `a + 1`, no
    // arrow is needed and that row goes to an item.
    const size_t a = budget > extra ? budget - extra - 1 : 0;
    size_t first = menu.first_shown;
    size_t visible;
    if (a + 1 >= items) {
        visible = std::max<size_t>(items, 1);
        keep_selection(menu, items, visible, first);
    } else {
        visible = std::max<size_t>(a, 1);
        keep_selection(menu, items, visible, first);
        // Something is hidden above, so a second arrow row is set aside. With budget 10, 20 items
        // and row 12 selected, 8 items are shown from 5, between two arrows.
        if (first > 0) {
            visible = std::max<size_t>(a > 0 ? a - 1 : 0, 1);
            keep_selection(menu, items, visible, first);
            // The end of the list is in view, so the lower arrow's row goes back to the items:
            // with row 19 selected, 9 are shown from 11.
            if (first + visible >= items) {
                visible = std::max<size_t>(a, 1);
                keep_selection(menu, items, visible, first);
            }
        }
    }
    menu.visible_rows = visible;
    menu.first_shown = first;
}

// Gives the true height only after menu_window_fit, whose results it reads. At least one item is
// always kept visible, so the height can exceed a very small budget.
size_t menu_rows_needed(const app::CommandMenu& menu)
{
    const size_t items = menu.rows.size();
    const size_t first = std::min(menu.first_shown, items);
    const size_t shown = std::min(menu.visible_rows, items - first);
    size_t rows = shown + (first > 0 ? 1 : 0) + (first + menu.visible_rows < items ? 1 : 0);
    if (menu.kind == app::MenuKind::Session)
        rows += SESSION_DETAIL_ROWS + group_changes(menu, first, first + shown);
    return rows;
}

void menu_list_draw(app::CommandMenu& menu, const MenuRoles& roles, uint64_t width, size_t budget,
                    render::FrameLines& frame)
{
    // Stays -1 whenever nothing is drawn, including when the budget is too small.
    menu.drawn_first_line = -1;
    if (menu.dismissed || menu.rows.empty())
        return;
    menu_window_fit(menu, budget);
    if (budget < menu_rows_needed(menu))
        return;

    const size_t items = menu.rows.size();
    const size_t first = menu.first_shown;
    const size_t end = std::min(first + menu.visible_rows, items);
    if (first > 0)
        more_row(roles, "\u2191", first, frame);
    // Taken after the upper arrow row but before any group header.
    menu.drawn_first_line = int64_t(frame.count);
    const bool sessions = menu.kind == app::MenuKind::Session;
    for (size_t position = first; position < end; ++position) {
        if (sessions) {
            const uint8_t group = session_group(menu, position);
            // The same test as in group_changes, so the headers drawn match the rows counted.
            if (group != app::SESSION_GROUP_NONE && (position == first || group != session_group(menu, position - 1))) {
                std::string& header = render::frame_next_line(frame);
                header += roles.dim;
                if (roles.colours_on())
                    header += "\x1b[1m";
                header += "  ";
                header += state::translate_ui_text(group_label(group));
                header += roles.reset;
            }
        }
        const RowTexts texts = row_texts(menu, position);
        std::string& line = render::frame_next_line(frame);
        menu_row_draw(roles, width, line, texts.name, texts.description, texts.extra, position == menu.selected_row,
                      kind_prefix(menu.kind));
    }
    if (end < items)
        more_row(roles, "\u2193", items - end, frame);
    if (sessions)
        session_detail(menu, roles, width, frame);
}

} // namespace quarnel::screen
