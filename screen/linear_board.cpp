// screen/linear_board.cpp: drawing the Linear board.
#include "screen/linear_board.h"
#include "app/app_state.h"

#include <algorithm>
#include <string>

#include "app/linear_board.h"
#include "console/width.h"
#include "render/box_rows.h"
#include "state/lang/lang.h"
#include "app/linear_board_state.h"
#include "text/packed_texts.h"

namespace quarnel::screen {

namespace {

using app::LinearBoard;
using app::LinearBoardInput;
using app::LinearBoardView;

// Turns the state of the Linear board into boxed rows appended to the frame: a title pair, the
// tabs line, a body, a divider, one hint or input line and a bottom border. linear_board_draw
// settles how many body rows fit and writes the page and scroll back into the board, so drawing
// also changes the state. It then hands single rows to tabs_line and issue_line, which build them
// through BoxLine, whose running count of used cells decides what is still drawn and where the row
// closes. A frame with too few rows or columns gets one short message instead.
constexpr size_t LINEAR_BOARD_MAX_PAGE = 12;

// The priority's word; its own Russian twins, since "medium" and "high" elsewhere name settings
// values that stay as they are.
std::string_view priority_label(int64_t priority)
{
    static constexpr std::string_view ENGLISH[] = {"urgent", "high", "medium", "low"};
    static constexpr std::string_view RUSSIAN[] = {"\xD1\x81\xD1\x80\xD0\xBE\xD1\x87\xD0\xBD\xD0\xBE",
                                                   "\xD0\xB2\xD1\x8B\xD1\x81\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xB9",
                                                   "\xD1\x81\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBD\xD0\xB8\xD0\xB9",
                                                   "\xD0\xBD\xD0\xB8\xD0\xB7\xD0\xBA\xD0\xB8\xD0\xB9"};
    // Values outside 1 to 4 give an empty word, which issue_line takes as no priority column.
    // Priority 2 reads index 1, "high".
    if (priority < 1 || priority > 4)
        return {};
    return (state::lang_translates_now() ? RUSSIAN : ENGLISH)[priority - 1];
}

// Pads by terminal cells and not by bytes, so names in Cyrillic still line up. Text as wide as the
// target or wider comes back whole; nothing is cut here.
std::string board_padded(std::string_view text, uint64_t width)
{
    std::string out(text);
    const uint64_t used = console::styled_text_width(text);
    if (used < width)
        out.append(width - used, ' ');
    return out;
}

// One boxed body line built from pieces in their roles, cut at the inner width.
struct BoxLine {
    const WindowRoles& roles;
    uint64_t width;
    std::string& line;
    // Counts only the cells that went through piece. Text appended straight to line is not
    // counted, so only style codes may go in that way.
    uint64_t used = 0;
    // Constructing a BoxLine already takes the next frame line and opens its left edge, so each
    // path must end in close to get the right edge.
    BoxLine(const WindowRoles& r, uint64_t w, render::FrameLines& lines)
        : roles(r), width(w), line(render::frame_next_line(lines))
    {
        render::box_row_open(roles.box(), line);
    }
    uint64_t room() const
    {
        const uint64_t inner = render::box_inner_width(width);
        // The comparison comes before the subtraction because both values are unsigned: a row
        // already full must give 0, not a huge number.
        return inner > used ? inner - used : 0;
    }
    // The role is written without a reset before it, so an empty role carries on in the style of
    // the piece before. The text is cut to the room left, and later pieces in a full row get a
    // room of 0.
    void piece(std::string_view role, std::string_view text)
    {
        line += role;
        used += push_safe_ellipsized(line, text, room());
    }
    void close()
    {
        // The reset comes before the edge so that the last piece's style does not run into the
        // border.
        line += roles.reset;
        render::box_row_close(roles.box(), width, used, line);
    }
};

void tabs_line(const LinearBoard& board, const WindowRoles& roles, uint64_t width, render::FrameLines& lines)
{
    BoxLine out(roles, width, lines);
    // A plan under review takes the place of the tabs and the filter, and this branch closes its
    // own row before it returns.
    if (board.preview) {
        out.piece(roles.heading, state::translate_ui_text("Roadmap plan \xE2\x80\x94 review before writing to Linear"));
        out.close();
        return;
    }
    static constexpr auto LABELS = text::pack_texts([] {
        return std::to_array<std::string_view>({"My", "Team", "Project", "Roadmap"});
    });
    // The index is compared with the numeric value of board.view, so the order of LABELS has to
    // match the order of the LinearBoardView values.
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0)
            out.piece(roles.dim, "  ");
        const std::string_view label = state::translate_ui_text(LABELS[i]);
        if (size_t(board.view) == i)
            out.piece(roles.heading, "[" + std::string(label) + "]");
        else
            out.piece(roles.dim, label);
    }
    // The filter shows while it is being typed even if it is still empty. Four cells are what the
    // three spaces and the slash need.
    if ((board.filter_typing || !board.filter.empty()) && out.room() >= 4) {
        out.piece(roles.prompt, "   /" + board.filter);
        if (board.filter_typing)
            out.piece(roles.prompt, "_");
    }
    out.close();
}

// filtered_index is a place in board.filtered, which in turn holds an index into board.rows. The
// caller keeps it below filtered.size(); the selection is compared in the same filtered numbering.
void issue_line(const LinearBoard& board, size_t filtered_index, const WindowRoles& roles, uint64_t width,
                render::FrameLines& lines)
{
    const app::LinearIssueRow& row = board.rows[board.filtered[filtered_index]];
    const bool selected = filtered_index == board.selected;
    BoxLine out(roles, width, lines);
    if (selected)
        out.line += roles.selected;
    // In the selected row every piece keeps the selected style.
    const auto role = [&](std::string_view r) { return selected ? std::string_view() : r; };
    // Both markers are two cells wide, so selecting a row does not shift its columns.
    out.piece(selected ? roles.prompt : roles.text, selected ? "\xE2\x80\xBA " : "  ");
    if (const std::optional<size_t> place = app::linear_board_queue_position(board, row.identifier))
        out.piece(role(roles.warn), "[" + std::to_string(*place) + "] ");
    if (board.view == LinearBoardView::Roadmap && row.parent)
        out.piece(role(roles.dim), "\xE2\x94\x94\xE2\x94\x80 ");
    out.piece(role(roles.heading), board_padded(row.identifier, board.id_width + 2));
    out.piece(role(roles.dim), board_padded(row.state_name, board.state_width + 2));
    out.piece(role(roles.text), row.title);
    // Adds an optional column with its separator. The separator takes 3 cells, so a room of 4 or
    // less would leave at most one cell for the text, and the column is dropped. The calls below
    // run in order of importance: on a narrow row the later ones lose their place first.
    const auto column = [&](std::string_view text) {
        if (text.empty() || out.room() <= 4)
            return;
        out.piece(role(roles.dim), " \xC2\xB7 " + std::string(text));
    };
    if (board.view == LinearBoardView::Roadmap && row.milestone)
        column(*row.milestone);
    if (board.view != LinearBoardView::My && row.project)
        column(*row.project);
    if (row.assignee)
        column(*row.assignee);
    if (const std::string_view label = priority_label(row.priority); !label.empty())
        column(label);
    column(row.relations);
    out.close();
}

// The caller asks for this only when an input is open. A new issue has no target, so its prompt
// stands alone; the other inputs name theirs, as in "state X-1: done" for target X-1 and typed
// text "done".
std::string input_line(const LinearBoard& board)
{
    std::string out;
    switch (board.input) {
    case LinearBoardInput::State: out = std::string(state::translate_ui_text("state ")); break;
    case LinearBoardInput::Priority: out = std::string(state::translate_ui_text("priority ")); break;
    case LinearBoardInput::Comment: out = std::string(state::translate_ui_text("comment ")); break;
    case LinearBoardInput::NewIssue:
    case LinearBoardInput::None: break;
    }
    if (board.input == LinearBoardInput::NewIssue)
        out += state::translate_ui_text("new issue: ");
    else
        out += board.input_target + ": ";
    return out + board.input_text;
}

// The first matching case wins: review, then filter typing, then the list. Without listed issues
// the hint leaves out the keys that act on one.
std::string_view hint_line(const LinearBoard& board)
{
    if (board.preview)
        return state::translate_ui_text(
            "\xE2\x86\x91\xE2\x86\x93 scroll \xC2\xB7 Enter/y confirm & create \xC2\xB7 Esc/n cancel");
    if (board.filter_typing)
        return state::translate_ui_text("type to filter \xC2\xB7 Enter keep \xC2\xB7 Esc clear");
    if (!board.filtered.empty())
        return state::translate_ui_text("Tab views \xC2\xB7 / filter \xC2\xB7 Space queue \xC2\xB7 Enter/s start "
                                        "\xC2\xB7 t/p/c/n \xC2\xB7 F1 \xC2\xB7 Esc");
    return state::translate_ui_text("Tab views \xC2\xB7 n new \xC2\xB7 r refresh \xC2\xB7 Esc close");
}

} // namespace

WindowDrawn linear_board_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines)
{
    // The board is dereferenced before anything is tested, so state.linear_board must be set even
    // when the board is closed.
    LinearBoard& board = *state.linear_board;
    if (!board.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t free = window_free_rows(frame, lines);
    // Five rows go to the title, tabs, divider, hint and bottom border, so 6 is the least that
    // leaves a body row. It also keeps free - 5 below from wrapping.
    if (free < 6 || width < 14) {
        WindowDrawn small = window_too_small(state::translate_ui_text(LINEAR_BOARD_TOO_SMALL), width, lines);
        // The message's cursor line is kept as the top of the window, and then the cursor itself
        // is dropped.
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        small.cursor.reset();
        return small;
    }
    const size_t count = board.preview ? board.preview_lines.size() : board.filtered.size();
    // With 20 free rows and 30 issues the page is min(15, 30, 12) = 12; with 3 issues it is 3. An
    // empty list still gets one row, for the status text. The page must be set before the scroll
    // is limited against it.
    board.page = std::min<size_t>({size_t(free - 5), std::max<size_t>(count, 1), LINEAR_BOARD_MAX_PAGE});
    // With 30 plan lines and a page of 12 the scroll stops at 18, so the last page stays full.
    if (board.preview)
        board.scroll = std::min(board.scroll, count > board.page ? count - board.page : 0);
    else
        app::linear_board_clamp(board);
    WindowDrawn drawn;
    drawn.drawn = true;
    // Taken before the first row is pushed, so that it names the title's line.
    drawn.top = lines.count;
    std::string right;
    if (board.preview) {
        right = state::translate_ui_text("preview");
    } else {
        if (!board.queue.empty())
            right = "Q:" + std::to_string(board.queue.size()) + " \xC2\xB7 ";
        right += std::to_string(board.filtered.size());
    }
    frame_push_box_pair(roles, width, board.title, right, lines);
    tabs_line(board, roles, width, lines);
    if (board.preview) {
        for (size_t i = board.scroll; i < count && i < board.scroll + board.page; ++i)
            frame_push_box_text(roles, width, board.preview_lines[i], roles.text, lines);
    } else if (count == 0) {
        // An empty list with a filter set is put down to the filter; without one the board's own
        // status text is shown.
        frame_push_box_text(roles, width,
                            board.filter.empty() ? std::string_view(board.status)
                                                 : state::translate_ui_text("no issues match filter"),
                            roles.dim, lines);
    } else {
        for (size_t i = board.scroll; i < count && i < board.scroll + board.page; ++i)
            issue_line(board, i, roles, width, lines);
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    if (board.input != LinearBoardInput::None) {
        BoxLine out(roles, width, lines);
        out.piece(roles.dim, input_line(board));
        if (out.room() > 0)
            out.piece(roles.prompt, "_");
        out.close();
    } else {
        frame_push_box_text(roles, width, hint_line(board), roles.dim, lines);
    }
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace quarnel::screen
