// screen/sheet_window.cpp: laying out and drawing the sheet viewer.

#include "screen/sheet_window.h"

#include <algorithm>
#include <optional>
#include <string>

#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "transcript/sheet_content.h"

namespace quarnel::screen {

namespace {

constexpr uint64_t SHEET_MIN_WIDTH = 24;
// Four rows go to the frame (top border, divider, key line, bottom border), which leaves at least
// one for the body.
constexpr uint64_t SHEET_MIN_ROWS = 5;

// The continuation indent an entry uses at an inner width: none when it is over half the width.
uint64_t sheet_used_indent(std::string_view text, uint64_t inner)
{
    const uint64_t indent = text_hanging_indent(text);
    // Doubling the indent avoids a rounded half: an indent of 5 is kept at an inner width of 10
    // and dropped at 9.
    return indent * 2 > inner ? 0 : indent;
}

// Calls `row(start, end, continuation)` for each wrapped row of a (terminal-safe) entry text.
template <class Row>
void sheet_for_each_row(std::string_view text, uint64_t inner, Row&& row)
{
    // The indent is taken from the whole entry, so all of its continuation rows line up under the
    // first row's text.
    const uint64_t indent = sheet_used_indent(text, inner);
    size_t start = 0;
    bool continuation = false;
    for (;;) {
        // Continuation rows lose the indent's cells. The indent is at most half of the inner
        // width, so the subtraction cannot wrap; the lower bound of 1 covers an inner width of 0.
        const uint64_t width = std::max<uint64_t>(continuation ? inner - indent : inner, 1);
        const console::FoldBreak cut = console::fold_find_break(text, start, width);
        // The callback ends the walk by returning false, as the body drawing does once it is full.
        // It runs before the end test, so an empty text still counts as one row.
        if (!row(start, cut.end, continuation))
            return;
        // The second test stops a break that does not move forward, which would otherwise repeat
        // the same row for ever.
        if (cut.next >= text.size() || cut.next <= start)
            return;
        start = cut.next;
        continuation = true;
    }
}

// Counts with the same walk that draws, so the scroll arithmetic and the drawn rows agree.
uint64_t sheet_entry_rows(std::string_view text, uint64_t inner)
{
    uint64_t rows = 0;
    sheet_for_each_row(text, inner, [&rows](size_t, size_t, bool) {
        ++rows;
        return true;
    });
    return rows;
}

// An empty needle matches nothing here, so no row is highlighted for it; sheet_find_next tests for
// the empty text itself. Only A to Z are folded; other bytes must be equal.
bool sheet_contains_ignoring_case(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })
           != haystack.end();
}

// Keeps the counts already made and wraps only the entries added since: with 40 counted and 42
// present, two are wrapped. A new width or a shorter list starts over. A text changed in place at
// the same width is not noticed, so its changer has to clear row_counts.
void sheet_recount(app::SheetState& sheet, uint64_t inner)
{
    if (sheet.counted_width != inner || sheet.entries.size() < sheet.row_counts.size()) {
        sheet.row_counts.clear();
        sheet.counted_width = inner;
    }
    // Wraps the terminal-safe form, as the drawing and the find do, because cleaning can change a
    // text's width.
    for (size_t i = sheet.row_counts.size(); i < sheet.entries.size(); ++i)
        sheet.row_counts.push_back(sheet_entry_rows(text::display_safe_text(sheet.entries[i].text).view(), inner));
    uint64_t total = 0;
    for (uint64_t rows : sheet.row_counts)
        total += rows;
    sheet.total_rows = total;
}

uint64_t sheet_rows_before_entry(const app::SheetState& sheet, size_t entry)
{
    uint64_t rows = 0;
    for (size_t i = 0; i < entry && i < sheet.row_counts.size(); ++i)
        rows += sheet.row_counts[i];
    return rows;
}

// Needs row_counts to cover every entry and first_row and body_rows to be set, so it runs after
// the layout. It always fills body_rows lines, with blanks after the last entry.
void sheet_draw_body(const app::SheetState& sheet, const WindowRoles& roles, uint64_t width, render::FrameLines& lines)
{
    const uint64_t inner = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    const bool highlight = !sheet.find_text.empty() && !sheet.find_highlight_off;
    uint64_t entry_start = 0;
    uint64_t drawn = 0;
    for (size_t i = 0; i < sheet.entries.size() && drawn < sheet.body_rows; ++i) {
        const uint64_t count = sheet.row_counts[i];
        // Entries wholly above the view are passed over by their count, without wrapping. With
        // counts 3 and 4 and first_row 5, the first entry is skipped here and rows 3 and 4 of the
        // second by the test in the callback.
        if (entry_start + count <= sheet.first_row) {
            entry_start += count;
            continue;
        }
        uint64_t row = entry_start;
        const text::MaybeOwnedText safe = text::display_safe_text(sheet.entries[i].text);
        const std::string_view text = safe.view();
        const uint64_t indent = sheet_used_indent(text, inner);
        const std::string_view role = roles.by_index(sheet.entries[i].role);
        sheet_for_each_row(text, inner, [&](size_t start, size_t end, bool continuation) {
            if (row++ < sheet.first_row)
                return true;
            const std::string_view piece = text.substr(start, end - start);
            std::string& line = render::frame_next_line(lines);
            render::box_row_open(box, line);
            uint64_t used = 0;
            if (continuation && indent > 0) {
                // Cells and not bytes are counted in `used`, and colour codes add nothing to it;
                // box_row_close gets it to finish the row.
                used = std::min(indent, inner);
                line.append(used, ' ');
            }
            // A match highlights the whole piece of the row, though not the indent before it.
            line += highlight && sheet_contains_ignoring_case(piece, sheet.find_text) ? roles.selected : role;
            used += render::push_text_ellipsized(line, piece, inner - used);
            render::box_row_close(box, width, used, line);
            return ++drawn < sheet.body_rows;
        });
        entry_start += count;
    }
    for (; drawn < sheet.body_rows; ++drawn)
        frame_push_box_text(roles, width, "", roles.dim, lines);
}

} // namespace

// "  - item" gives 4, "12. item" gives 4, and a text without a marker gives just its leading
// spaces. Markers are measured in cells, since a bullet takes more bytes than cells.
uint64_t text_hanging_indent(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    const std::string_view rest = text.substr(at);
    for (std::string_view marker : {"- ", "* ", "+ ", "\u2022 ", "\u203A ", "\u25B8 "})
        if (rest.starts_with(marker))
            return at + console::styled_text_width(marker);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // The length test comes first so that the character after the point can be read. That
    // character must be a space, so "3.5 kg" is not taken for a list number.
    if (digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') && rest[digits + 1] == ' ')
        return at + digits + 2;
    return at;
}

// One pass over all rows gathers the four candidates, then the direction picks one. With matches
// at rows 2, 9 and 15 and row 9 on top, forward goes to 15 and backward to 2; from 15, forward
// wraps to 2.
void sheet_find_next(app::SheetState& sheet, bool forward)
{
    if (sheet.entries.empty())
        return;
    const uint64_t inner = std::max<uint64_t>(sheet.view_width, 1);
    const uint64_t at = sheet.first_row;
    std::optional<uint64_t> first, below, above, last;
    uint64_t row = 0;
    for (const app::SheetEntry& entry : sheet.entries) {
        const text::MaybeOwnedText safe = text::display_safe_text(entry.text);
        const std::string_view text = safe.view();
        sheet_for_each_row(text, inner, [&](size_t start, size_t end, bool) {
            const std::string_view piece = text.substr(start, end - start);
            if (sheet.find_text.empty() || sheet_contains_ignoring_case(piece, sheet.find_text)) {
                if (!first)
                    first = row;
                // `below` keeps the first hit after the top row, while `above` is overwritten
                // until the last hit before it, so each ends as the nearest one.
                if (row > at && !below)
                    below = row;
                if (row < at)
                    above = row;
                last = row;
            }
            ++row;
            return true;
        });
    }
    const std::optional<uint64_t> target = forward ? (below ? below : first) : (above ? above : last);
    if (!target)
        return;
    // Uses the totals of the last layout. With 30 rows and a body of 10, a match at row 27 sets
    // the top to 20, and the match shows further down the page.
    const uint64_t last_page = sheet.total_rows > sheet.body_rows ? sheet.total_rows - sheet.body_rows : 0;
    sheet.first_row = std::min(*target, last_page);
}

// The drawing only prints the stored key line, so this has to be called after the find state or
// the kind changes.
void sheet_footer_text(app::SheetState& sheet)
{
    sheet.key_line = transcript::sheet_footer_text(sheet);
}

WindowDrawn sheet_window_draw(app::SheetState& sheet, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines)
{
    WindowDrawn drawn;
    const uint64_t free = window_free_rows(frame, lines);
    if (frame.width < SHEET_MIN_WIDTH || free < SHEET_MIN_ROWS) {
        sheet.open = false;
        sheet.kind = app::SHEET_VIEW_KIND_NONE;
        sheet.height = 0;
        return drawn;
    }
    const uint64_t width = frame.width;
    const uint64_t inner = render::box_inner_width(width);
    // At another width the rows break elsewhere and the old top row means nothing, so the view
    // returns to the start unless a request below moves it.
    if (inner != sheet.view_width) {
        sheet.first_row = 0;
        sheet.view_width = inner;
    }
    // Has to come before the scroll requests, which all work from the row counts and the total.
    sheet_recount(sheet, inner);
    const uint64_t total = sheet.total_rows;
    // A transcript takes all the free rows, other kinds only what they need. With 30 free rows, a
    // report of 10 rows gets a height of 14, one of 100 rows gets 30 and a body of 26.
    sheet.height = sheet.kind == app::SHEET_VIEW_KIND_TRANSCRIPT ? free : std::min(free, total + 4);
    sheet.body_rows = sheet.height - 4;
    const uint64_t last_page = total > sheet.body_rows ? total - sheet.body_rows : 0;
    // The three requests below are each cleared once served, so that later scrolling is not undone
    // on the next frame. When several are set, the last one served decides.
    if (sheet.follow_end) {
        sheet.first_row = last_page;
        sheet.follow_end = false;
    }
    if (sheet.show_selected) {
        sheet.show_selected = false;
        const uint64_t before = sheet_rows_before_entry(sheet, std::min(sheet.selected_entry, sheet.entries.size()));
        // Puts the selected entry a third of the way down, so some of what precedes it stays
        // visible: with 50 rows before it and a body of 12, the top is row 46.
        const uint64_t third = sheet.body_rows / 3;
        sheet.first_row = before > third ? before - third : 0;
    }
    if (sheet.go_to_find) {
        sheet.go_to_find = false;
        // The last match: backwards from past the end.
        sheet.first_row = total;
        // With no match the top stays at `total`, and the clamp below turns that into the last
        // page.
        sheet_find_next(sheet, false);
    }
    sheet.first_row = std::min(sheet.first_row, last_page);

    drawn.drawn = true;
    drawn.top = lines.count;
    std::string position = sheet.position;
    // A position given by the sheet wins; otherwise the range is shown only when some rows are
    // hidden. Top row 20, a body of 10 and 35 rows give "21–30 of 35".
    if (position.empty() && sheet.body_rows < total) {
        position = std::to_string(sheet.first_row + 1) + "\u2013"
                   + std::to_string(std::min(total, sheet.first_row + sheet.body_rows)) + std::string(state::translate_ui_text(" of "))
                   + std::to_string(total);
    }
    frame_push_box_pair(roles, width, sheet.title, position, lines);
    sheet_draw_body(sheet, roles, width, lines);
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, width, sheet.key_line, roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
