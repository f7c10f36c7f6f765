// screen/git_window_view.cpp: the repository window's box, rows, hint and question lines.
#include "screen/git_window_view.h"

#include <algorithm>

#include "app/frame_state.h"
#include "app/git_window.h"
#include "app/notices.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "app/git_window_state.h"

namespace quarnel::screen {

namespace {

// The rows' palette roles outside the theme's eighteen are its text role.
std::string_view gv_role(const app::AppState& state, uint8_t role)
{
    // A role number past the end of the theme's table gives an empty sequence, not an index out of
    // bounds. The text then keeps whatever styling is already in force, which for a row is the
    // plain state left by the reset after the border.
    return role < state.theme.styles.size() ? std::string_view(state.theme.styles[role]) : std::string_view();
}

// Draws one line of the list, exactly `width` columns between and including the borders. A null
// `row` gives an empty interior, which keeps the box closed when there is nothing to list.
void gv_row_line(const app::AppState& state, const WindowRoles& roles, const app::GitRow* row, bool selected,
                 uint64_t width, render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "\u2502 ";
    line += roles.reset;
    // Four columns go to the frame: a border and a space on each side. At width 40, 36 are left;
    // the marker takes 2 and a ten-column text 10, so 24 spaces of padding bring the right border
    // to column 40.
    uint64_t left = width > 4 ? width - 4 : 0;
    if (row) {
        // A row that cannot be selected is drawn plainly even when the selection stands on it.
        const bool chosen = selected && app::git_row_selectable(*row);
        if (chosen) {
            line += roles.selected;
            line += roles.prompt;
        }
        const std::string_view marker = chosen ? "\u203A " : "  ";
        line += marker;
        left -= std::min<uint64_t>(left, 2);
        line += chosen ? std::string_view(roles.prompt) : gv_role(state, row->role);
        // The text is cut to the columns that remain, and the subtraction is clamped because
        // `left` is unsigned and would wrap to a huge padding.
        left -= std::min(left, render::push_text_ellipsized(line, row->text, left));
        line += roles.reset;
        // The reset after the text also ended the selection's style, so it is put back to carry
        // the highlight through the padding up to the border.
        if (chosen)
            line += roles.selected;
    }
    line.append(left, ' ');
    line += roles.reset;
    line += roles.dim;
    line += " \u2502";
    line += roles.reset;
}

} // namespace

WindowDrawn git_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                            render::FrameLines& lines)
{
    // The window is dereferenced before its mode is looked at, so the state must hold one even
    // when it is closed; `state.frame` must be set as well once there is room to draw.
    app::GitWindow& window = *state.git_window;
    if (window.mode == app::GitWindowMode::Closed)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // Lines that are not list rows: top, separator, one hint and bottom make 4; typing a number
    // adds its input line, and a question adds both its own line and the "runs: " line. A line
    // added to a branch below must be counted here too.
    const uint64_t overhead = window.pending_question ? 6 : window.number_input ? 5 : 4;
    if (width <= 29 || rows <= overhead)
        return window_too_small(state::translate_ui_text("git: make the window larger; Esc closes"), width, lines);
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    // The size check above leaves at least one row here. With 20 free rows and an overhead of 4,
    // fifty entries give a page of 16, three give 3, and an empty list still gets one blank row.
    const uint64_t page = std::min<uint64_t>(rows - overhead, std::max<uint64_t>(window.rows.size(), 1));
    window.page = page;
    // Runs after the new page size is stored and before the loop reads `scroll` and `selection`,
    // so the rows drawn are the ones this call settled on.
    app::git_window_fix_selection(window);
    state.frame->window_top = int64_t(lines.count);
    frame_push_box_pair(roles, width, window.title, window.header, lines);
    for (uint64_t r = 0; r < page; ++r) {
        const size_t at = window.scroll + r;
        gv_row_line(state, roles, at < window.rows.size() ? &window.rows[at] : nullptr, at == window.selection, width,
                    lines);
    }
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    // Exactly one of three footers is drawn, and the number input comes before a waiting question.
    if (window.number_input) {
        frame_push_box_text(roles, width,
                            app::notice_text("pull request #{}", {*window.number_input}) + "\u258F", roles.heading,
                            lines);
        frame_push_box_text(roles, width,
                            state::translate_ui_text("Enter shows it (none typed: the branch's) \u00B7 Esc leaves"),
                            roles.dim, lines);
    } else if (window.pending_question) {
        frame_push_box_text(roles, width, window.pending_question->question, roles.heading, lines);
        frame_push_box_text(roles, width, window.pending_question->runs_line, gv_role(state, 11), lines);
        // Tab is offered only when the question carries more than one method, since with a single
        // one there is nothing to switch to.
        const std::string_view hint =
            window.pending_question->methods.size() > 1
                ? "Enter or y \u2014 do it \u00B7 Tab \u2014 another way to merge \u00B7 any other key \u2014 cancel"
                : "Enter or y \u2014 do it \u00B7 any other key \u2014 cancel";
        frame_push_box_text(roles, width, state::translate_ui_text(hint), roles.dim, lines);
    } else {
        // The hint is picked as one whole string and then translated, so a change to its wording
        // changes the text that is looked up for translation.
        const std::string_view hint =
            window.mode == app::GitWindowMode::PullRequest
                ? "Enter open \u00B7 f fix \u00B7 a/A address \u00B7 c comment/reply \u00B7 x re-run failed \u00B7 m merge "
                  "\u00B7 p push \u00B7 o browser \u00B7 # number \u00B7 r refresh \u00B7 Esc close"
                : "\u2191\u2193 choose \u00B7 Enter diff \u00B7 Space stage/unstage \u00B7 p push \u00B7 # pull request "
                  "\u00B7 r refresh \u00B7 Esc close";
        frame_push_box_text(roles, width, state::translate_ui_text(hint), roles.dim, lines);
    }
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
