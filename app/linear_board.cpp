// app/linear_board.cpp: the Linear board's model.
#include "app/linear_board.h"
#include "app/app_state.h"

#include <algorithm>

#include "app/skills_window.h"
#include "console/width.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"

namespace quarnel::app {

namespace {

// The copy is made while the temporary result still lives; returning its view would leave it
// dangling.
std::string board_safe(std::string_view text) { return std::string(text::display_safe_text(text).view()); }

// Keeps an absent field apart from an empty one, which the filter relies on: an absent field never
// matches.
std::optional<std::string> safe_optional(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string>(board_safe(*text)) : std::nullopt;
}

// The comma depends on the output so far, so none leads the list: A-1 and A-2 give "A-1,A-2".
std::string joined_ids(const std::vector<std::string>& ids)
{
    std::string out;
    for (const std::string& id : ids)
        out += (out.empty() ? "" : ",") + board_safe(id);
    return out;
}

// An identifier with any control or invisible character written out, so that two look-alike
// rows never read the same.
std::string safe_identifier(std::string_view id)
{
    if (text::text_is_terminal_safe(id))
        return std::string(id);
    std::string out;
    for (size_t at = 0; at < id.size();) {
        // Bytes that are not valid UTF-8 are shown as U+FFFD instead of being dropped, so a
        // damaged identifier still looks different from a whole one.
        const text::Utf8Step step = text::utf8_decode_at(id, at);
        text::push_sanitized_char(step.valid ? step.code_point : U'\uFFFD', out);
        // At least one byte is consumed each round, so a decode step of length 0 cannot stall the
        // loop.
        at += std::max<size_t>(step.length, 1);
    }
    return out;
}

// Texts are made displayable once, here. Filter, column widths, selection and queue therefore all
// work on the identifier as it is shown, not on the raw one.
LinearIssueRow issue_row(const tools::linear::LinearIssue& issue)
{
    LinearIssueRow row;
    row.identifier = safe_identifier(issue.identifier);
    row.state_name = board_safe(issue.state_name);
    row.title = board_safe(issue.title);
    row.assignee = safe_optional(issue.assignee);
    row.project = safe_optional(issue.project);
    row.milestone = safe_optional(issue.milestone);
    row.parent = safe_optional(issue.parent);
    // No arrow at all for an issue in no relation.
    if (!issue.blocks.empty())
        row.relations = "\xE2\x86\x92" + joined_ids(issue.blocks);
    if (!issue.blocked_by.empty()) {
        // The space stands only between two halves; an issue that is only blocked starts directly
        // with its arrow.
        if (!row.relations.empty())
            row.relations += ' ';
        row.relations += "\xE2\x86\x90" + joined_ids(issue.blocked_by);
    }
    row.priority = issue.priority;
    return row;
}

// The full-size windows the board takes the place of.
void windows_close_others(AppState& state)
{
    state.todo_window->open = false;
    state.memory_window->open = false;
    state.books_window->open = false;
    state.jobs_window->open = false;
    state.schedule_window->open = false;
    state.swarm_board->open = false;
    state.git_window->mode = GitWindowMode::Closed;
    // This window is closed through its own function rather than by its flag, and only when it is
    // open.
    if (state.skills_window->open)
        skills_window_close(*state.skills_window);
}

// Shared start of both ways to open the board. It leaves filter, queue, view and page as they
// were, so a filter still set goes on narrowing the new rows. Callers set their own fields
// afterwards, since this clears them.
void board_reset(AppState& state, std::string_view title)
{
    windows_close_others(state);
    LinearBoard& board = *state.linear_board;
    board.open = true;
    board.detail = board.preview = board.filter_typing = false;
    board.input = LinearBoardInput::None;
    board.input_target.clear();
    board.input_text.clear();
    board.title = board_safe(title);
    board.status.clear();
    board.rows.clear();
    board.filtered.clear();
    board.preview_lines.clear();
    board.plan.clear();
    board.id_width = board.state_width = 0;
    board.selected = board.scroll = 0;
}

} // namespace

std::string_view linear_board_view_word(LinearBoardView view)
{
    switch (view) {
    case LinearBoardView::My: return "mine";
    case LinearBoardView::Team: return "team";
    case LinearBoardView::Project: return "project";
    case LinearBoardView::Roadmap: return "roadmap";
    }
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn when a new view lacks its word.
    return "mine";
}

void linear_board_open(AppState& state, LinearBoardView view, std::string_view title,
                       const std::vector<tools::linear::LinearIssue>& issues, std::string_view status)
{
    board_reset(state, title);
    LinearBoard& board = *state.linear_board;
    board.view = view;
    board.status = board_safe(status);
    for (const tools::linear::LinearIssue& issue : issues) {
        board.rows.push_back(issue_row(issue));
        // Widths are measured over all rows, not just the filtered ones, so the columns do not
        // shift while the person types a filter.
        board.id_width = std::max(board.id_width, console::styled_text_width(board.rows.back().identifier));
        board.state_width = std::max(board.state_width, console::styled_text_width(board.rows.back().state_name));
    }
    // Has to follow the loop, because `filtered` holds indices into the finished rows.
    linear_board_refilter(board);
}

void linear_board_open_preview(AppState& state, std::string_view title, std::string_view preview, std::string plan)
{
    board_reset(state, title);
    LinearBoard& board = *state.linear_board;
    // Set after board_reset, which clears it. While it is set, linear_board_selected_id names no
    // issue, so neither the queue nor the quick input can be used.
    board.preview = true;
    // The plan is stored as given, while the preview lines are made safe for display: the lines
    // are for reading, the plan is for applying.
    board.plan = std::move(plan);
    // Splits at newlines and drops one carriage return before each. Empty lines in the middle are
    // kept, but a newline at the very end adds no empty last line.
    while (!preview.empty()) {
        const size_t feed = preview.find('\n');
        std::string_view line = preview.substr(0, feed);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        board.preview_lines.push_back(board_safe(line));
        if (feed == std::string_view::npos)
            break;
        preview.remove_prefix(feed + 1);
    }
}

// Clears the filter, so the next opening starts with the full list. Rows, preview and plan stay in
// memory until board_reset empties them; the queue outlives both.
void linear_board_close(LinearBoard& board)
{
    board.open = board.detail = board.filter_typing = false;
    board.input = LinearBoardInput::None;
    board.input_text.clear();
    board.filter.clear();
}

// Rebuilds the indices in row order; parent and relations are not searched. The selection is not
// touched and may lie past the end of a shorter list until linear_board_clamp runs.
void linear_board_refilter(LinearBoard& board)
{
    board.filtered.clear();
    for (size_t i = 0; i < board.rows.size(); ++i) {
        const LinearIssueRow& row = board.rows[i];
        const auto has = [&](const std::optional<std::string>& text) {
            return text && text_contains_ci(*text, board.filter);
        };
        if (board.filter.empty() || text_contains_ci(row.identifier, board.filter) ||
            text_contains_ci(row.title, board.filter) || text_contains_ci(row.state_name, board.filter) ||
            has(row.assignee) || has(row.project) || has(row.milestone))
            board.filtered.push_back(i);
    }
}

void linear_board_clamp(LinearBoard& board)
{
    const size_t rows = board.filtered.size();
    // A page of 0 would push the top one row past the selection, so it counts as 1.
    const size_t page = std::max<size_t>(board.page, 1);
    board.selected = rows == 0 ? 0 : std::min(board.selected, rows - 1);
    // The top is held to the old scroll, the start of the last full page and the selected row,
    // which covers moving up. With 20 rows, a page of 5, scroll 3 and selection 12 this gives 3;
    // the next step moves it to 8, showing rows 8 to 12.
    size_t top = std::min({board.scroll, rows > page ? rows - page : 0, board.selected});
    if (board.selected >= top + page)
        top = board.selected - page + 1;
    board.scroll = top;
}

std::optional<std::string> linear_board_selected_id(const LinearBoard& board)
{
    // While the board asks its yes/no question no issue is the selected one; a filtered index
    // left from before the rows were rebuilt names none either.
    if (board.preview || board.selected >= board.filtered.size() || board.filtered[board.selected] >= board.rows.size())
        return std::nullopt;
    return board.rows[board.filtered[board.selected]].identifier;
}

std::optional<size_t> linear_board_queue_position(const LinearBoard& board, std::string_view identifier)
{
    const auto at = std::find(board.queue.begin(), board.queue.end(), identifier);
    if (at == board.queue.end())
        return std::nullopt;
    // The first in the queue gives 1, so a position is never 0.
    return size_t(at - board.queue.begin()) + 1;
}

void linear_board_queue_toggle(LinearBoard& board)
{
    if (board.preview)
        return;
    const std::optional<std::string> id = linear_board_selected_id(board);
    if (!id)
        return;
    // An identifier is appended only when absent. Taking A out of A, B, C and putting it back
    // makes the order B, C, A. Identifiers are stored rather than row indices, so the queue stays
    // valid when the rows are rebuilt.
    if (const auto at = std::find(board.queue.begin(), board.queue.end(), *id); at != board.queue.end())
        board.queue.erase(at);
    else
        board.queue.push_back(*id);
}

void linear_board_quick_input(LinearBoard& board, LinearBoardInput kind)
{
    const std::optional<std::string> id = linear_board_selected_id(board);
    // Without a selected issue nothing changes, and an input already open stays as it is.
    if (!id)
        return;
    // The target is copied now, so moving the selection while typing does not redirect the input
    // to another issue.
    board.input_target = board_safe(*id);
    board.input_text.clear();
    board.input = kind;
}

bool text_contains_ci(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    const auto ascii = [](std::string_view t) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // pass as ASCII.
        return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(haystack) && ascii(needle)) {
        if (needle.size() > haystack.size())
            return false;
        // Compares slices in place without making copies: "FIX" is found in "Hotfix" at offset 3.
        for (size_t at = 0; at + needle.size() <= haystack.size(); ++at)
            if (text::ascii_equal_nocase(haystack.substr(at, needle.size()), needle))
                return true;
        return false;
    }
    // Lower-casing can change a character's byte length, so equal-sized slices will not do here;
    // both texts are lowered whole and then searched.
    return text::unicode_lowercase(haystack).find(text::unicode_lowercase(needle)) != std::string::npos;
}

} // namespace quarnel::app
