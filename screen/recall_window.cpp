// screen/recall_window.cpp: drawing the recall window and laying out the set-up wizard.

#include "screen/recall_window.h"

#include <algorithm>
#include <string_view>

#include "console/width.h"
#include "platform/error.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/recall_search.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Draws two windows that keep their scroll position in the state passed to them.
// recall_window_draw writes the query line, works out how many matches fit, moves the first shown
// match until the selected one is in view, has recall_window_row draw each, and ends with a key
// line. setup_wizard_layout_draw does the same sizing and scrolling for the wizard, then leaves
// the drawing to a callback and records which frame lines were covered. The matches are indexes
// into the history passed along, so both must belong together.
void recall_window_row(const app::RecallState& recall, size_t position, std::span<const std::string> history,
                const WindowRoles& roles, uint64_t width, render::FrameLines& lines)
{
    const size_t index = recall.matches[position];
    // An index past the end means that matches and history do not belong together; the check
    // stands before the access below, which would read out of bounds.
    if (index >= history.size())
        fatal("recall window: a match past the prompt history");
    const std::string_view prompt = history[index];
    const size_t line_end = prompt.find('\n');
    const bool more_lines = line_end != std::string_view::npos;
    const std::string_view first = prompt.substr(0, more_lines ? line_end : prompt.size());
    const bool selected = position == recall.selected;
    const std::string_view role = selected ? roles.prompt : roles.dim;

    std::string& line = render::frame_next_line(lines);
    line += role;
    line += selected ? "\u203A " : "  ";
    // Two cells go to the mark and one stays free; a prompt of several lines gives up two more for
    // the trailing ellipsis. A width of 40 leaves 37, or 35.
    uint64_t room = width > 3 ? width - 3 : 0;
    if (more_lines)
        room = room > 2 ? room - 2 : 0;
    if (width < (more_lines ? 5u : 3u))
        room = 0;
    // The search below runs on this made-safe copy, because the match offsets are used to cut this
    // very string.
    const std::string shown = text::text_is_terminal_safe(first) ? std::string(first) : safe_text(first);
    // Found again in the shown first line, for the rows drawn only: a query that matched past
    // the first line sets nothing off.
    const std::optional<text::RecallMatch> match = text::recall_search(shown, recall.query);
    // A line too wide for the row is shortened without bold, as the offsets refer to the full
    // text.
    if (console::styled_text_width(shown) > room || !match) {
        render::push_text_ellipsized(line, shown, room);
    } else {
        line.append(shown, 0, match->start);
        if (roles.colours_on())
            line += "\x1b[1m";
        line.append(shown, match->start, match->end - match->start);
        // The reset that ends the bold also ends the row's role, so the role is written again for
        // the rest.
        line += roles.reset;
        line += role;
        line.append(shown, match->end);
    }
    if (more_lines)
        line += " \u2026";
    line += roles.reset;
}

} // namespace

WindowDrawn recall_window_draw(app::RecallState& recall, std::span<const std::string> history,
                               bool pair_line_below, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines)
{
    if (!recall.open)
        return {};
    const uint64_t width = frame.width;
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;

    // The query line, where the cursor stands.
    {
        const std::string_view label = state::translate_ui_text("history: ");
        const uint64_t label_cells = console::styled_text_width(label);
        // The 3 covers the two-cell mark and a spare cell. A narrow window gives a room of 0
        // instead of a wrapped subtraction.
        const uint64_t query_room = width > 3 + label_cells ? width - 3 - label_cells : 0;
        std::string& line = render::frame_next_line(lines);
        line += roles.prompt;
        line += "\u203A ";
        line += roles.reset;
        line += roles.dim;
        line += label;
        line += roles.reset;
        const uint64_t shown = push_safe_ellipsized(line, recall.query, query_room);
        // Taken right after the query is written, while its line is still the last one. With a
        // 9-cell label and 4 cells of query the cursor stands at column 15.
        drawn.cursor = std::pair<size_t, uint64_t>{lines.count - 1, 2 + label_cells + shown};
    }

    const uint64_t rows = std::max<uint64_t>(frame.rows, 1);
    // Signed, because the lines above may already pass the terminal's height. With 24 rows and top
    // 4, 18 are left below, and the half-height limit makes it 12.
    const int64_t below = int64_t(rows) - int64_t(*drawn.top) - 2 - (pair_line_below ? 1 : 0);
    const uint64_t r = std::min<uint64_t>(rows / 2, below > 0 ? uint64_t(below) : 0);
    // One match and the key line need two rows; with fewer, the query line stands alone.
    if (r < 2)
        return drawn;
    // The matches may have become fewer since the last draw.
    if (!recall.matches.empty())
        recall.selected = std::min(recall.selected, recall.matches.size() - 1);
    // One of the rows is kept for the key line.
    recall.visible = std::min<uint64_t>(r - 1, RECALL_MAX_ROWS);
    // Scrolls just far enough: with 5 visible, first 0 and selected 7, first becomes 3 and rows 3
    // to 7 show.
    if (recall.selected < recall.first)
        recall.first = recall.selected;
    else if (recall.selected >= recall.first + recall.visible)
        recall.first = recall.selected - recall.visible + 1;
    // Keeps the start within the matches, so an empty result draws no rows.
    recall.first = std::min(recall.first, recall.matches.size());
    const size_t end = std::min<size_t>(recall.matches.size(), recall.first + recall.visible);
    for (size_t position = recall.first; position < end; ++position)
        recall_window_row(recall, position, history, roles, width, lines);

    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "  ";
    if (recall.matches.empty()) {
        line += state::translate_ui_text("nothing holds it \u00B7 Esc back");
    } else if (end >= recall.matches.size() && recall.first == 0) {
        line += state::translate_ui_text("Enter take \u00B7 Ctrl+R older \u00B7 Esc back");
    } else {
        // Counts only the matches below the window: 12 matches with end 8 give 4.
        const size_t left = recall.matches.size() > end ? recall.matches.size() - end : 0;
        line += "\u2193 ";
        line += std::to_string(left);
        line += ' ';
        line += state::translate_ui_text("more \u00B7 Enter take \u00B7 Ctrl+R older \u00B7 Esc back");
    }
    line += roles.reset;
    return drawn;
}

WindowDrawn setup_wizard_layout_draw(app::SetupWizardState& wizard, uint32_t flags, const SetupWizardRowsDraw& draw_rows,
                                     const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines)
{
    // An option may take several lines, so the height, the offset and the content below are all
    // counted in lines, not options.
    const uint64_t per_option = app::setup_page_lines_per_row(wizard.page);
    const uint64_t free = window_free_rows(frame, lines);
    // The list needs at least one row besides the wizard's six others (a tall option may then
    // show in part).
    if (frame.width < 40 || free < 7) {
        // Clears the height and the drawn mark, so that the state does not go on describing a list
        // that is not on the screen.
        wizard.list_height = 0;
        wizard.drawn = false;
        const bool russian = state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
        return window_too_small(russian ? "\u043D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0430: "
                                          "\u0443\u0432\u0435\u043B\u0438\u0447\u044C\u0442\u0435 \u043E\u043A\u043D\u043E; "
                                          "Esc \u2014 \u0432\u044B\u0439\u0442\u0438"
                                        : "setup: make the window larger; Esc leaves it",
                                frame.width, lines);
    }
    const uint64_t option_rows = app::setup_page_rows(wizard);
    const uint64_t content = option_rows * per_option;
    // At least 7 free rows are certain here, so the list gets one or more. With 20 free and 10
    // options of 2 lines, the content is 20 and the height 14.
    wizard.list_height = std::min(free - 6, content);
    const uint64_t start = per_option * wizard.selected;
    const uint64_t end = start + per_option;
    wizard.first_row = std::min(start, wizard.first_row);
    if (end > wizard.first_row + wizard.list_height)
        wizard.first_row = end - wizard.list_height;
    // Pulls the offset back when the list became shorter or the window taller, so no blank lines
    // follow the last option. The height never exceeds the content, so the subtraction cannot
    // wrap.
    wizard.first_row = std::min(wizard.first_row, content - wizard.list_height);

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    wizard.first_line = lines.count;
    // The callback gets the wizard with its height and offset already settled, so the sizing has
    // to come first. Without a callback a small box with a notice is drawn.
    if (draw_rows) {
        draw_rows(wizard, frame.width, flags, lines);
    } else {
        frame_push_box_pair(roles, frame.width, "setup", "", lines);
        frame_push_box_text(roles, frame.width, state::translate_ui_text("the set-up wizard is not available yet"),
                            roles.text, lines);
        frame_push_box_border(roles, frame.width, "\u2570", "\u256F", lines);
    }
    // Read after the drawing, since only then does the count include the wizard's own lines.
    wizard.last_line = lines.count > 0 ? lines.count - 1 : 0;
    wizard.drawn = true;
    return drawn;
}

} // namespace quarnel::screen
