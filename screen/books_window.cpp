// screen/books_window.cpp: drawing the books window.
#include "screen/books_window.h"
#include "app/app_state.h"

#include <algorithm>
#include <string>

#include "app/books_window.h"
#include "render/box_rows.h"
#include "state/lang/lang.h"
#include "app/books_window_state.h"

namespace quarnel::screen {

namespace {

using app::BooksStatusKind;

// Draws the books tree as a box with a title, a page of rows, a rule, one hint or status line and
// a bottom border. Each draw first fits the page size, selection and scroll to the free rows and
// stores them in the window's state, then walks the page. Rows are reached through the list of
// visible indices, so folded entries take no part in scrolling. The shelf edit line, while active,
// covers the first row of the page.
constexpr std::string_view BOOKS_READING = "reading the shelf\xE2\x80\xA6";
constexpr std::string_view BOOKS_NO_BOOKS = "the shelf has no books";
constexpr std::string_view BOOKS_SHELF_HINT =
    "Enter \xE2\x80\x94 set the shelf \xC2\xB7 Esc \xE2\x80\x94 back \xC2\xB7 Ctrl+U \xE2\x80\x94 clear \xC2\xB7 off "
    "\xE2\x80\x94 no shelf";
constexpr std::string_view BOOKS_APPLYING = "turning the books on\xE2\x80\xA6";
constexpr std::string_view BOOKS_LOADING_ONLINE =
    "loading online libraries\xE2\x80\xA6 \xC2\xB7 Space on/off \xC2\xB7 Enter apply \xC2\xB7 Esc close";

// Adds one styled piece and moves `used` on by the cells written. Once the room is spent, later
// pieces get a limit of 0, so the unsigned subtraction cannot wrap.
void bk_piece(std::string& line, std::string_view role, std::string_view text, uint64_t room, uint64_t& used)
{
    line += role;
    used += push_safe_ellipsized(line, text, room > used ? room - used : 0);
}

// Builds the row from left to right: marker, indent, fold sign, mark, text. The text comes last
// and so is the first to be cut in a narrow box.
void bk_tree_row(const app::BooksWindow& window, const app::BooksRow& row, bool selected, const WindowRoles& roles,
              uint64_t width, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    uint64_t used = 0;
    if (selected)
        line += roles.selected;
    const std::string_view style = selected ? roles.prompt : roles.text;
    bk_piece(line, style, selected ? "\xE2\x80\xBA " : "  ", room, used);
    // Two blanks per level, held at three levels so that deep rows keep room for their text: depth
    // 2 gives 4 blanks, depth 5 gives 6.
    bk_piece(line, style, std::string(2 * std::min<size_t>(row.depth, 3), ' '), room, used);
    // The fold column exists only when the tree has groups. Books then get two blanks in it, which
    // keeps their marks in line with those of rows that carry an arrow.
    if (window.has_groups) {
        const bool heading = row.kind != app::BooksRowKind::Book;
        bk_piece(line, style, !heading ? "  " : row.expanded ? "\xE2\x96\xBE " : "\xE2\x96\xB8 ", room, used);
    }
    bk_piece(line, style, row.mark, room, used);
    if (row.kind == app::BooksRowKind::Group) {
        bk_piece(line, roles.heading, row.text, room, used);
        line += roles.reset;
        if (selected)
            line += roles.selected;
    } else {
        bk_piece(line, roles.text, row.text, room, used);
    }
    line += roles.reset;
    render::box_row_close(box, width, used, line);
}

} // namespace

WindowDrawn books_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines)
{
    app::BooksWindow& window = *state.books_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // Title, one body row, rule, hint and bottom border make five rows, so `rows - 4` below is at
    // least 1.
    if (width < 30 || rows < 5) {
        WindowDrawn small = window_too_small(state::translate_ui_text(BOOKS_TOO_SMALL), width, lines);
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        return small;
    }
    const size_t visible = window.visible.size();
    // With 12 free rows the page is at most 8; three visible entries give 3, and an empty tree
    // still gives 1 for its message.
    window.page_rows = std::min<size_t>(rows - 4, std::max<size_t>(visible, 1));
    window.selected = visible == 0 ? 0 : std::min(window.selected, visible - 1);
    // The scroll is limited to the last full page, then to the selection, and finally moved down
    // if the selection lies below the page. With 20 entries, a page of 8, scroll 2 and selection
    // 14, it becomes 7, showing rows 7 to 14.
    window.scroll = std::min(window.scroll, visible > window.page_rows ? visible - window.page_rows : 0);
    window.scroll = std::min(window.scroll, window.selected);
    if (window.selected >= window.scroll + window.page_rows)
        window.scroll = window.selected - window.page_rows + 1;

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    frame_push_box_pair(roles, width, window.title, window.loaded ? window.count_text : std::string(), lines);
    for (size_t i = 0; i < window.page_rows; ++i) {
        // The edit line replaces the page's first row instead of adding one, so the box keeps its
        // height while editing.
        if (i == 0 && window.shelf_edit) {
            frame_push_box_text(roles, width, window.shelf_line, roles.prompt, lines);
            continue;
        }
        const size_t index = window.scroll + i;
        // The scroll limits above mean this is reached only with no visible entries, on the single
        // row kept for a message. Reading is tested before loaded, so a reload does not claim an
        // empty shelf; before any load the row stays blank.
        if (index >= visible) {
            std::string_view message;
            if (index == 0)
                message = window.status.kind == BooksStatusKind::Reading ? state::translate_ui_text(BOOKS_READING)
                          : window.loaded ? state::translate_ui_text(BOOKS_NO_BOOKS)
                                          : std::string_view();
            frame_push_box_text(roles, width, message, roles.dim, lines);
            continue;
        }
        // `selected` is a position among the visible entries, while `visible` holds indices into
        // `rows`; the two must not be mixed.
        bk_tree_row(window, window.rows[window.visible[index]], index == window.selected, roles, width,
                 render::frame_next_line(lines));
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    // The first match wins: shelf editing hides even an error, and an error hides the online
    // loading text. Reading is announced here only when rows are shown, as an empty body already
    // says it.
    if (window.shelf_edit)
        frame_push_box_text(roles, width, state::translate_ui_text(BOOKS_SHELF_HINT), roles.dim, lines);
    else if (window.status.kind == BooksStatusKind::Applying)
        frame_push_box_text(roles, width, state::translate_ui_text(BOOKS_APPLYING), roles.dim, lines);
    else if (window.status.kind == BooksStatusKind::Error)
        frame_push_box_text(roles, width, window.status.error, roles.error, lines);
    else if (window.status.kind == BooksStatusKind::Reading && visible > 0)
        frame_push_box_text(roles, width, state::translate_ui_text(BOOKS_READING), roles.dim, lines);
    else if (window.loaded && window.awaiting_list)
        frame_push_box_text(roles, width, state::translate_ui_text(BOOKS_LOADING_ONLINE), roles.dim, lines);
    else
        frame_push_box_text(roles, width, state::translate_ui_text(app::BOOKS_KEY_LINE), roles.dim, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace quarnel::screen
