// screen/memory_window.cpp: drawing the memory window: the list with its header, detail line and
// delete question, or the fact form in its place.
#include "screen/memory_window.h"
#include "app/app_state.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/memory_window_state.h"
#include "console/width.h"
#include "render/box_rows.h"
#include "render/text_fit.h"
#include "screen/confirm_row.h"
#include "screen/todo_window.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::screen {

namespace {

// Draws the memory window into the frame's lines and reports the line it starts on and the
// cursor's place, if it has one. The entry point checks the free space first, because both layouts
// subtract from it unchecked, then draws the fact form when one is open and the list otherwise.
// Each row is built by appending to one frame line while counting the cells written, and that
// count is what closes the box at the right edge. Drawing also writes to the state: the list's
// page, selection and scroll position, and the form's row counts, are settled here for every frame
// drawn.
constexpr uint64_t FORM_COLUMN = 10; // "│ " and the label's eight cells

// Chooses between the two sets of tags in memory_fact_row, which are literals there and do not
// pass through translate_ui_text.
bool memory_russian_now() { return state::lang_translates_now(); }

// One list row: marker, "~" for a global fact, the key, its tags, two spaces and the text.
void memory_fact_row(const app::MemoryWindowRow& row, bool cursor, const WindowRoles& roles, uint64_t width, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    const bool russian = memory_russian_now();
    render::box_row_open(box, line);
    if (cursor) {
        line += roles.selected;
        line += roles.prompt;
    } else {
        line += roles.text;
    }
    const std::string_view body = cursor ? roles.prompt : roles.text;
    uint64_t used = 0;
    // Every piece gets only the cells that the earlier ones left, so a long key squeezes out the
    // tags and the text but cannot push the row past the box. Once `used` reaches `room`, later
    // pieces get zero cells.
    const auto piece = [&](std::string_view role, std::string_view text) {
        line += role;
        used += push_safe_ellipsized(line, text, room > used ? room - used : 0);
    };
    piece(body, cursor ? "\xE2\x80\xBA " : "  ");
    if (row.global)
        piece(roles.heading, "~");
    piece(roles.heading, row.key);
    if (row.pinned)
        piece(roles.prompt, russian ? " [\xD0\xB7\xD0\xB0\xD0\xBA\xD1\x80.]" : " [pin]");
    // A fact that is both gone and changed shows only the first tag.
    if (row.gone)
        piece(roles.error, russian ? " [\xD0\xBD\xD0\xB5\xD1\x82]" : " [gone]");
    else if (row.changed)
        piece(roles.warn, russian ? " [\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD1\x80.]" : " [stale]");
    piece(body, "  ");
    piece(body, row.line);
    line += roles.dim;
    render::box_row_close(box, width, used, line);
}

// Needs more than five free rows, which memory_window_draw checks; with fewer, `rows - 5` would
// wrap around to a huge page. The five are the title row, the separator, the detail or question
// row, the key line and the bottom border.
WindowDrawn memory_list_draw(app::MemoryWindow& window, const WindowRoles& roles, uint64_t width, uint64_t rows,
                      render::FrameLines& lines)
{
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    const size_t count = window.visible.size();
    // The page shrinks to the number of visible facts but keeps one row for the message shown when
    // there are none. With 20 free rows, 3 facts give a page of 3 and 40 facts give a page of 15.
    const size_t page = std::min<size_t>(rows - 5, std::max<size_t>(count, 1));
    window.page = page;
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    // Pulls the scroll position back after the list shrank or the window grew, so that no rows
    // stay blank below the last fact.
    window.top = std::min(window.top, count > page ? count - page : 0);
    window.top = std::min(window.top, window.selected);
    // Scrolls just far enough to make the selection the last row: with a page of 15 and row 20
    // selected, a top of 0 becomes 6.
    if (window.selected >= window.top + page)
        window.top = window.selected - page + 1;

    // The header goes on the right only when it fits beside the title.
    const std::string_view title = state::translate_ui_text("memory");
    const uint64_t title_width = console::styled_text_width(title);
    const uint64_t header_room = width > 10 + title_width ? width - 10 - title_width : 0;
    const bool header_fits = console::styled_text_width(window.header) <= header_room;
    frame_push_box_pair(roles, width, title, header_fits ? std::string_view(window.header) : "", lines);
    for (size_t i = window.top; i < window.top + page; ++i) {
        if (i < count) {
            memory_fact_row(window.rows[window.visible[i]], i == window.selected, roles, width, render::frame_next_line(lines));
        } else if (i == 0) {
            // An empty view has three causes, tested in this order: the filter hides every fact,
            // the loaded store holds none, or loading has not finished.
            const std::string_view empty = !window.rows.empty()
                                               ? "no fact matches the filter \xC2\xB7 Tab, Backspace or Esc clears it"
                                           : window.loaded
                                               ? "nothing remembered yet: Ctrl+N writes a fact, and the model keeps its own"
                                               : "reading the memory\xE2\x80\xA6";
            frame_push_box_text(roles, width, state::translate_ui_text(empty), roles.dim, lines);
        } else {
            frame_push_box_text(roles, width, "", roles.text, lines);
        }
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    // The question takes the place of the detail line, so asking it does not change the window's
    // height. Its row indexes `rows` directly, not the filtered `visible`, and an index past the
    // end gives an empty key.
    if (window.question) {
        const std::string_view key =
            window.question->row < window.rows.size() ? std::string_view(window.rows[window.question->row].key) : "";
        confirm_box_row(window.question->confirm, key, roles, width, lines);
    } else if (window.selected < count) {
        frame_push_box_text(roles, width, window.rows[window.visible[window.selected]].meta, roles.dim, lines);
    } else {
        frame_push_box_text(roles, width, "", roles.text, lines);
    }
    frame_push_box_text(roles, width, state::translate_ui_text(MEMORY_KEYS), roles.dim, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

// ---- the fact form ----

// The text cut into lines of at most `width` cells, each broken after its last space when the
// rest does not fit; byte ranges. An empty text is one empty line.
std::vector<std::pair<size_t, size_t>> memory_wrap_ranges(std::string_view text, uint64_t width)
{
    std::vector<std::pair<size_t, size_t>> out;
    // The ranges follow one another without gaps, and a breaking space stays at the end of its
    // line. "red green blue" at width 10 gives 0-10 and 10-14.
    width = std::max<uint64_t>(width, 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        uint64_t cells = 0;
        size_t last_space = std::string_view::npos;
        while (end < text.size()) {
            const text::Utf8Step step = text::utf8_decode_at(text, end);
            const uint64_t w = console::char_display_width(step.code_point);
            // The first character of a line is taken even when it is wider than the line;
            // otherwise the range would be empty and the outer loop would never advance.
            if (cells + w > width && end > start)
                break;
            cells += w;
            if (step.code_point == U' ')
                last_space = end;
            // Steps at least one byte, so a decoded length of zero cannot stall the loop.
            end += std::max<size_t>(step.length, 1);
        }
        // Goes back to the last space only when text remains; a word longer than the line has no
        // space to go back to and is cut where the cells ran out.
        if (end < text.size() && last_space != std::string_view::npos && last_space + 1 > start)
            end = last_space + 1;
        out.emplace_back(start, end);
        start = end;
    }
    // Callers rely on at least one range: the form takes `size() - 1` as its default cursor line.
    if (out.empty())
        out.emplace_back(0, 0);
    return out;
}

// "│ " and the label (in `prompt` when its field has the focus), cut and padded to eight cells.
uint64_t memory_form_row_begin(std::string_view label, bool focused, const WindowRoles& roles, uint64_t width, std::string& line)
{
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    line += focused ? roles.prompt : roles.dim;
    const uint64_t label_room = std::min<uint64_t>(8, render::box_inner_width(width));
    uint64_t used = render::push_text_ellipsized(line, label, label_room);
    // Padding short labels keeps the values in one column, which FORM_COLUMN assumes when the
    // cursor is placed.
    line.append(label_room - used, ' ');
    line += roles.text;
    return label_room;
}

void memory_form_row_end(const WindowRoles& roles, uint64_t width, uint64_t used, std::string& line)
{
    line += roles.dim;
    render::box_row_close(roles.box(), width, used, line);
}

// The key or the source on one row, shown from where the cursor stays in view when focused.
void memory_form_field_row(const app::FormTextField& field, std::string_view label, bool focused, const WindowRoles& roles,
                    uint64_t width, render::FrameLines& lines, WindowDrawn& drawn)
{
    std::string& line = render::frame_next_line(lines);
    const size_t at = lines.count - 1;
    uint64_t used = memory_form_row_begin(label, focused, roles, width, line);
    const uint64_t room = width > 12 ? width - 12 : 0;
    // The view is computed for one cell less than the text's room, leaving a cell for a cursor
    // that stands after the last character. At width 30 the text has 18 cells and the view is
    // computed for 17. Without the focus, the text is shown from its beginning.
    const size_t start = focused ? text_view_start(field.text, field.cursor, width > 13 ? width - 13 : 0) : 0;
    const std::string_view shown = std::string_view(field.text).substr(start);
    used += push_safe_ellipsized(line, shown, room);
    memory_form_row_end(roles, width, used, line);
    if (focused)
        drawn.cursor = std::pair{at, FORM_COLUMN + console::styled_text_width(std::string_view(field.text)
                                                                              .substr(start, field.cursor - start))};
}

WindowDrawn memory_form_draw(app::FactForm& form, const WindowRoles& roles, uint64_t width, uint64_t rows,
                      render::FrameLines& lines)
{
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    // Seven rows are fixed: title, key, source, scope, separator, key line and bottom border. With
    // 4 text and 3 hint rows that makes 14, and with one of each it makes 9, the least that
    // memory_window_draw lets through.
    const bool roomy = rows >= 14;
    form.text_rows = roomy ? 4 : 1;
    form.hint_rows = roomy ? 3 : 1;
    using app::FactFormFocus;
    frame_push_box_pair(roles, width, form.title, "", lines);
    memory_form_field_row(form.key, "key", form.focus == FactFormFocus::Key, roles, width, lines, drawn);

    const uint64_t text_room = width > 12 ? width - 12 : 0;
    const std::vector<std::pair<size_t, size_t>> wrapped = memory_wrap_ranges(form.text.text, text_room);
    // A cursor after the last character lies in no range, so the last line is the default.
    // Elsewhere the first range ending beyond the cursor holds it; on a break, the cursor belongs
    // to the following line.
    size_t cursor_line = wrapped.size() - 1;
    for (size_t i = 0; i < wrapped.size(); ++i)
        if (form.text.cursor < wrapped[i].second) {
            cursor_line = i;
            break;
        }
    const size_t first = cursor_line < form.text_rows ? 0 : cursor_line - form.text_rows + 1;
    const bool text_focused = form.focus == FactFormFocus::Text;
    for (size_t r = 0; r < form.text_rows; ++r) {
        std::string& line = render::frame_next_line(lines);
        uint64_t used = memory_form_row_begin(r == 0 ? "text" : "", text_focused, roles, width, line);
        const size_t index = first + r;
        // Rows past the end of the text are still drawn, empty, so the form's height does not
        // change while typing.
        if (index < wrapped.size()) {
            const auto [from, to] = wrapped[index];
            used += push_safe_ellipsized(line, std::string_view(form.text.text).substr(from, to - from), text_room);
            if (text_focused && index == cursor_line)
                drawn.cursor = std::pair{lines.count - 1,
                                         FORM_COLUMN + console::styled_text_width(std::string_view(form.text.text)
                                                                                      .substr(from, form.text.cursor - from))};
        }
        memory_form_row_end(roles, width, used, line);
    }

    memory_form_field_row(form.source, "source", form.focus == FactFormFocus::Source, roles, width, lines, drawn);
    {
        // The scope is switched, not typed, so this row sets no cursor even when it has the focus.
        std::string& line = render::frame_next_line(lines);
        uint64_t used = memory_form_row_begin("scope", form.focus == FactFormFocus::Scope, roles, width, line);
        used += render::push_text_ellipsized(line,
                                             form.global ? "global \xC2\xB7 every project's (Space: project)"
                                                         : "project \xC2\xB7 this directory's (Space: global)",
                                             text_room);
        memory_form_row_end(roles, width, used, line);
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);

    const std::string_view hint = !form.status.empty() ? std::string_view(form.status)
                                  : form.old_key ? "a new key renames the fact; the scope moves it to the other store"
                                                 : "a key is area.topic (build.musl); the text one assertion; secrets are never kept";
    // A status is shown as an error unless a save is under way; the standing hints are dim.
    const std::string_view hint_role = form.status.empty() || form.saving ? roles.dim : roles.error;
    const std::vector<std::pair<size_t, size_t>> hint_lines = memory_wrap_ranges(hint, render::box_inner_width(width));
    // The last hint row receives all the remaining text, not just its wrapped slice, so that a
    // long status is not silently dropped at a line break.
    for (size_t r = 0; r < form.hint_rows; ++r) {
        std::string_view piece;
        if (r < hint_lines.size())
            piece = r + 1 == form.hint_rows ? hint.substr(hint_lines[r].first)
                                            : hint.substr(hint_lines[r].first, hint_lines[r].second - hint_lines[r].first);
        frame_push_box_text(roles, width, piece, hint_role, lines);
    }
    frame_push_box_text(roles, width, state::translate_ui_text(MEMORY_FORM_KEYS), roles.dim, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace

// `state.memory_window` must be set even when the window is closed, as it is dereferenced before
// `open` is tested.
WindowDrawn memory_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines)
{
    app::MemoryWindow& window = *state.memory_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // These limits guard the layouts' arithmetic as well as their looks: the list needs a sixth
    // row for its first fact, and the form needs nine.
    if (width < 30 || (!window.form && rows <= 5) || (window.form && rows < 9)) {
        WindowDrawn small = window_too_small(state::translate_ui_text(MEMORY_TOO_SMALL), width, lines);
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        return small;
    }
    if (window.form)
        return memory_form_draw(*window.form, roles, width, rows, lines);
    return memory_list_draw(window, roles, width, rows, lines);
}

} // namespace quarnel::screen
