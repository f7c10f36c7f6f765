// screen/confirm_windows.cpp: drawing the confirmation windows and the effort table.

#include "screen/confirm_windows.h"

#include "screen/button_row.h"

#include <algorithm>
#include <array>

#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

namespace quarnel::screen {

namespace {

// Draws the small windows that stand in for the prompt, each as a run of box rows appended to the
// frame's lines. Every window function follows the same path: return an empty result if its state
// is absent, compare the free rows with what the box needs, fall back to a one-line message if
// they are too few, then push top, body and bottom in order. confirm_windows_draw tries them in
// turn and stops at the first that reports drawn. Apart from the lines, the effort table also
// writes state: its height.
bool confirm_russian_inline()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// Picks between two texts written side by side at the call, for strings that do not go through
// translate_ui_text.
std::string_view confirm_inline_twin(std::string_view english, std::string_view russian)
{
    return confirm_russian_inline() ? russian : english;
}

// Starts a box and fills in the result. The line count is taken before the border is pushed, so
// top is the index of the border row itself; taken afterwards it would point into the body.
void confirm_box_top(const WindowRoles& roles, uint64_t width, std::string_view title, render::FrameLines& lines,
                     WindowDrawn& drawn)
{
    drawn.drawn = true;
    drawn.top = lines.count;
    frame_push_box_pair(roles, width, title, "", lines);
}

void confirm_box_bottom(const WindowRoles& roles, uint64_t width, render::FrameLines& lines)
{
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
}

// The selected index counts along this label order, so reordering the labels changes which button
// a stored index highlights.
void confirm_refused_buttons(const app::RefusedKeyWindow& refused, const WindowRoles& roles, uint64_t width,
                         render::FrameLines& lines)
{
    static constexpr auto LABELS = text::pack_texts([] {
        return std::array<std::string_view, 3>{"Sign in now", "Later", "Accounts"};
    });
    ButtonRow row;
    for (std::string_view label : LABELS)
        row.labels.emplace_back(state::translate_ui_text(label));
    row.selected = refused.selected;
    frame_push_box_buttons(row, roles, width, lines);
}

// Turns a stored speed into the word shown: "priority" becomes "fast", an empty value "standard",
// and anything else is shown under its own name.
std::string_view confirm_speed_text(std::string_view speed)
{
    if (speed == "priority")
        return "fast";
    if (speed.empty())
        return "standard";
    return speed;
}

} // namespace

WindowDrawn new_drop_window_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                 const WindowFrame& frame, render::FrameLines& lines)
{
    if (!windows.new_drop)
        return {};
    if (window_free_rows(frame, lines) < 5)
        return window_too_small(confirm_inline_twin("/new drop: make the window larger; Esc stays",
                                            "/new drop: \u0443\u0432\u0435\u043B\u0438\u0447\u044C\u0442\u0435 "
                                            "\u043E\u043A\u043D\u043E; Esc \u2014 \u043E\u0441\u0442\u0430\u0442\u044C\u0441\u044F"),
                                frame.width, lines);
    WindowDrawn drawn;
    confirm_box_top(roles, frame.width, "/new drop", lines, drawn);
    frame_push_box_text(roles, frame.width, windows.new_drop->text, roles.text, lines);
    confirm_box_row(windows.new_drop->confirm,
                    confirm_inline_twin("this worktree", "\u044D\u0442\u043E\u0442 worktree"), roles, frame.width, lines);
    confirm_box_bottom(roles, frame.width, lines);
    return drawn;
}

WindowDrawn new_summary_window_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                    const WindowFrame& frame, render::FrameLines& lines)
{
    if (!windows.summary)
        return {};
    const app::NewSummary& summary = *windows.summary;
    const bool restart = summary.kind == app::SUMMARY_RESTART;
    // Five rows besides the summary's own lines: top border, divider, confirmation, key line and
    // bottom border. A summary of 4 lines therefore needs 9 free rows.
    if (window_free_rows(frame, lines) < summary.lines.size() + 5)
        return window_too_small(state::translate_ui_text(restart ? "/restart: make the window larger; Esc stays"
                                                                 : "/new: make the window larger; Esc stays"),
                                frame.width, lines);
    WindowDrawn drawn;
    confirm_box_top(roles, frame.width,
                    state::translate_ui_text(restart ? "/restart \u00B7 what this session carries over"
                                                     : "/new \u00B7 what this conversation leaves behind"),
                    lines, drawn);
    for (const std::string& text : summary.lines)
        frame_push_box_text(roles, frame.width, text, roles.text, lines);
    frame_push_box_border(roles, frame.width, "\u251C", "\u2524", lines);
    confirm_box_row(summary.confirm, state::translate_ui_text(restart ? "the session" : "the conversation"), roles,
                    frame.width, lines);
    // A restart offers the s key whether or not work is running; a new conversation offers it when
    // work_running is set.
    std::string_view keys;
    if (restart)
        keys = "Enter \u2014 restart \u00B7 s \u2014 stop the jobs first \u00B7 Esc \u2014 stay";
    else if (summary.work_running)
        keys = "Enter \u2014 start afresh \u00B7 s \u2014 stop the jobs and the subagents first \u00B7 Esc \u2014 stay";
    else
        keys = "Enter \u2014 start afresh \u00B7 Esc \u2014 stay";
    frame_push_box_text(roles, frame.width, state::translate_ui_text(keys), roles.dim, lines);
    confirm_box_bottom(roles, frame.width, lines);
    return drawn;
}

WindowDrawn refused_key_window_draw(const app::ConfirmWindowsState& windows, bool permission_pending,
                                    const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines)
{
    // A pending permission question gives an empty result, not a drawn one, so
    // confirm_windows_draw goes on to the notice and the effort table while the refused-key state
    // stays as it is.
    if (!windows.refused || permission_pending)
        return {};
    if (window_free_rows(frame, lines) < 5)
        return window_too_small(
            state::translate_ui_text("key refused: make the window larger \u00B7 Enter signs in \u00B7 Esc later"),
            frame.width, lines);
    WindowDrawn drawn;
    confirm_box_top(roles, frame.width, windows.refused->title, lines, drawn);
    confirm_refused_buttons(*windows.refused, roles, frame.width, lines);
    frame_push_box_border(roles, frame.width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, frame.width,
                        state::translate_ui_text("\u2190/\u2192 choose \u00B7 Enter press \u00B7 Esc later"),
                        roles.dim, lines);
    confirm_box_bottom(roles, frame.width, lines);
    return drawn;
}

namespace {

// A box with a title and a line of what the worktree's process is doing.
WindowDrawn worktree_box_draw(std::string_view title, std::string_view text, const WindowRoles& roles,
                              const WindowFrame& frame, render::FrameLines& lines)
{
    if (window_free_rows(frame, lines) < 3)
        return window_too_small(confirm_inline_twin("the worktree's process: make the window larger",
                                            "\u043F\u0440\u043E\u0446\u0435\u0441\u0441 worktree: "
                                            "\u0443\u0432\u0435\u043B\u0438\u0447\u044C\u0442\u0435 \u043E\u043A\u043D\u043E"),
                                frame.width, lines);
    WindowDrawn drawn;
    confirm_box_top(roles, frame.width, title, lines, drawn);
    frame_push_box_text(roles, frame.width, text, roles.text, lines);
    confirm_box_bottom(roles, frame.width, lines);
    return drawn;
}

} // namespace

WindowDrawn worktree_notice_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                 const WindowFrame& frame, render::FrameLines& lines)
{
    const app::WorktreeNotice* notice = nullptr;
    // The first filled slot wins and later ones are not shown while it stays filled. The loop
    // variable has to be a reference, because notice points into the slot and is used after the
    // loop.
    for (const std::optional<app::WorktreeNotice>& candidate : windows.worktree_notices)
        if (candidate && !notice)
            notice = &*candidate;
    if (!notice)
        return {};
    return worktree_box_draw(notice->title, notice->text, roles, frame, lines);
}

// Takes its card directly instead of the windows state and is not part of the confirm_windows_draw
// chain, so the caller decides when it shows.
WindowDrawn worktree_move_card_draw(const app::MoveBanner& card, const WindowRoles& roles, const WindowFrame& frame,
                                    render::FrameLines& lines)
{
    return worktree_box_draw(card.title, card.detail, roles, frame, lines);
}

// Measures first and draws second: the row count, the optional rows and the column widths are
// settled before the top border is pushed. A closed table returns before touching effort.height,
// which then keeps its last value.
WindowDrawn effort_table_draw(app::EffortWindowState& effort, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines)
{
    if (!effort.open)
        return {};
    // The longest list sets the number of rows; starting from 1 keeps one row in the table even
    // when the lists are all empty.
    size_t rows = 1;
    for (const std::vector<std::string>& list : effort.options)
        rows = std::max(rows, list.size());
    // Looks at the flags of all the lists, not just the selected values, so the legend row does
    // not come and go as the selection moves.
    bool flagged = false;
    for (const std::vector<uint8_t>& flags : effort.over_spec)
        flagged = flagged || std::any_of(flags.begin(), flags.end(), [](uint8_t f) { return f != 0; });
    const bool noted = std::any_of(effort.level_notes.begin(), effort.level_notes.end(),
                                   [](const std::string& note) { return !note.empty(); });
    // The fixed five are the top border, header, divider, key line and bottom border. With a
    // longest list of 6, an override and a note, the height is 6 + 5 + 1 + 1 = 13. A row added
    // below must be counted here too, or the box can outgrow the space that was checked.
    const uint64_t height = rows + 5 + (flagged ? 1 : 0) + (noted ? 1 : 0);
    const bool speeds = effort.has_speeds();
    const uint64_t width = frame.width;
    // Both minimum widths leave the context column 17 cells: 57 - 40 without the speed column and
    // 72 - 40 - 15 with it.
    if (window_free_rows(frame, lines) < height || width < (speeds ? 72u : 57u)) {
        effort.height = 0;
        return window_too_small(state::translate_ui_text("effort: make the window larger; Esc closes"), width, lines);
    }
    effort.height = height;
    // The context column takes the remaining width: 40 is the two 18-cell columns plus 4 cells for
    // the box edges. The subtraction is unsigned, so it has to stay below the width check.
    const uint64_t context_cells = width - 40 - (speeds ? 15 : 0);
    // One column on screen. The list field is the index into options and selected, so where a
    // column stands does not depend on its number there.
    struct Column {
        size_t list;
        uint64_t cells;
        std::string_view header;
    };
    std::vector<Column> columns = {{app::EFFORT_LEVELS, 18, "effort"}, {app::EFFORT_OUTPUT, 18, "output tokens"}};
    if (speeds)
        columns.push_back({app::EFFORT_SPEED, 15, "speed"});
    columns.push_back({app::EFFORT_CONTEXT, context_cells, "context window"});

    WindowDrawn drawn;
    confirm_box_top(roles, width, effort.title, lines, drawn);
    const render::BoxRoles box = roles.box();
    {
        std::string& line = render::frame_next_line(lines);
        render::box_row_open(box, line);
        for (const Column& column : columns) {
            // Padding uses the cells reported as written rather than the byte length, which would
            // be too large for Cyrillic headers and shift the columns after them.
            const uint64_t cells =
                render::push_text_ellipsized(line, state::translate_ui_text(column.header), column.cells);
            line.append(column.cells - cells, ' ');
        }
        line += " \u2502";
        line += roles.reset;
    }
    const render::EffortTableView view{effort.focused_column, effort.over_spec};
    for (size_t row = 0; row < rows; ++row) {
        std::string& line = render::frame_next_line(lines);
        render::box_row_open(box, line);
        for (const Column& column : columns) {
            const std::vector<std::string>& list = effort.options[column.list];
            render::EffortCell cell;
            std::string text;
            // Lists differ in length; a cell past the end of a shorter one is still drawn, as
            // empty, so that the columns to its right stay in line.
            if (row >= list.size()) {
                cell.state = render::EFFORT_CELL_EMPTY;
            } else {
                text = safe_text(column.list == app::EFFORT_SPEED ? confirm_speed_text(list[row]) : list[row]);
                cell.text = text;
                // Each column has its own selected row, marked whether or not that column has the
                // focus; the focus reaches the cell through the view.
                cell.state = row == effort.selected[column.list] ? render::EFFORT_CELL_SELECTED : render::EFFORT_CELL_PLAIN;
            }
            render::effort_cell_draw(view, box, column.list, row, cell, column.cells, line);
        }
        line += roles.dim;
        line += " \u2502";
        line += roles.reset;
    }
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    // The row appears as soon as any level has a note, because the height has already counted it.
    // If the selected level has none, the text stays empty and the row is drawn blank, so the
    // table keeps its height while the selection moves.
    if (noted) {
        // The selected level's note, beside the level it is about.
        const size_t at = effort.selected[app::EFFORT_LEVELS];
        const std::vector<std::string>& levels = effort.options[app::EFFORT_LEVELS];
        std::string text;
        // The notes and the levels are separate lists that may differ in length, so the index is
        // checked against both before either is read.
        if (at < effort.level_notes.size() && !effort.level_notes[at].empty() && at < levels.size())
            text = safe_text(levels[at]) + ": " + effort.level_notes[at];
        frame_push_box_text(roles, width, text, roles.dim, lines);
    }
    if (flagged) {
        std::string& line = render::frame_next_line(lines);
        render::box_row_open(box, line);
        const uint64_t used = render::override_legend_draw(
            box, state::translate_ui_text("yellow \u207A = spec override"), render::box_inner_width(width), line);
        render::box_row_close(box, width, used, line);
    }
    frame_push_box_text(roles, width,
                        state::translate_ui_text("\u2191\u2193 choose \u00B7 \u2190\u2192 Tab column \u00B7 Ctrl+S save \u00B7 Esc close"),
                        roles.dim, lines);
    confirm_box_bottom(roles, width, lines);
    return drawn;
}

// The order is the priority: a later window is tried when the ones before it report nothing drawn.
// The effort table comes last, so while another window shows, its function is not called and
// effort.height is not updated.
WindowDrawn confirm_windows_draw(app::ConfirmWindowsState& windows, bool permission_pending,
                                 const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines)
{
    WindowDrawn drawn = new_drop_window_draw(windows, roles, frame, lines);
    if (!drawn.drawn)
        drawn = new_summary_window_draw(windows, roles, frame, lines);
    if (!drawn.drawn)
        drawn = refused_key_window_draw(windows, permission_pending, roles, frame, lines);
    if (!drawn.drawn)
        drawn = worktree_notice_draw(windows, roles, frame, lines);
    if (!drawn.drawn)
        drawn = effort_table_draw(windows.effort, roles, frame, lines);
    return drawn;
}

} // namespace quarnel::screen
