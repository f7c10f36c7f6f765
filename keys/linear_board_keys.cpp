// keys/linear_board_keys.cpp: the Linear board's keys.
#include "keys/linear_board_keys.h"
#include "app/app_state.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/linear_board.h"
#include "keys/commands/linear_run.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/linear_board_state.h"

namespace quarnel::keys {

namespace {

using app::LinearBoard;
using app::LinearBoardInput;
using app::LinearBoardView;
using console::KeyTag;

// Rows or preview lines moved by one wheel notch, and by a ScrollUp or ScrollDown key.
constexpr int64_t LINEAR_BOARD_WHEEL = 3;

// The keys are printed as they stand; only the meaning goes through the UI translation.
struct HelpRow {
    std::string_view keys, meaning;
};
constexpr HelpRow HELP_ROWS[] = {
    {"\xE2\x86\x91 \xE2\x86\x93  PgUp PgDn  Home End", "choose issue / scroll preview"},
    {"Tab  Shift+Tab  1-4", "switch views (My \xC2\xB7 Team \xC2\xB7 Project \xC2\xB7 Roadmap)"},
    {"/", "live filter by id, title, state, project"},
    {"Space", "add or remove issue in execution queue"},
    {"R", "run autopilot on queued issues (or selected)"},
    {"Enter  s", "start issue (branch + In Progress)"},
    {"\xE2\x86\x92", "show issue details (Esc returns to board)"},
    {"o", "open issue in browser"},
    {"t  p  c  n", "quick state \xC2\xB7 priority \xC2\xB7 comment \xC2\xB7 new issue"},
    {"r", "refresh current view"},
    {"Enter / y (preview)", "confirm & create roadmap in Linear"},
    {"Esc  q", "clear filter or close"},
};
// Width counted in characters, not bytes. The first row's keys take 24 characters but 28 bytes, so
// a byte count would leave it without its 3 spaces of padding.
constexpr size_t HELP_KEY_COLUMN = 27;

// Needs no modifier at all, Shift included, so a capital that may arrive with Shift has to be
// matched another way, as list_key does for R.
bool plain_char(const console::KeyEvent& key, char32_t ch) { return key.code == console::KeyCode::character(ch) && key.mods == console::MOD_NONE; }

// A character typed into the filter or the input: no Ctrl or Alt.
std::optional<char32_t> board_typed(const console::KeyEvent& key)
{
    // Shift is let through, since capitals may carry it.
    if (key.code.tag() != KeyTag::Char || (key.mods & (console::MOD_CTRL | console::MOD_ALT)) != 0)
        return std::nullopt;
    return key.code.ch();
}

void board_pop_char(std::string& text)
{
    // size() - 1 can fall inside a multi-byte character; the floor moves back to its first byte,
    // so a two-byte letter goes whole instead of leaving half of it behind.
    if (!text.empty())
        text.resize(text::utf8_floor_boundary(text, text.size() - 1));
}

KeyOutcome board_run(app::AppState& state, std::string text) { return linear_command(state, text); }

// For commands that end the work on the board; board_run alone leaves it open.
KeyOutcome close_and_run(app::AppState& state, std::string text)
{
    app::linear_board_close(*state.linear_board);
    return board_run(state, std::move(text));
}

// The wheel, paging and the arrows as a step: none for a key that moves nothing.
std::optional<int64_t> board_movement(const console::KeyEvent& key, size_t page)
{
    // At least 1, so that paging still moves while the page height is 0.
    const int64_t p = int64_t(std::max<size_t>(page, 1));
    // Tested before the modifiers, so the wheel scrolls even with Ctrl or Shift held; the keys
    // below need a bare press.
    if (key.code.tag() == KeyTag::Wheel)
        return key.code.up() ? -LINEAR_BOARD_WHEEL : LINEAR_BOARD_WHEEL;
    if (key.mods != console::MOD_NONE)
        return std::nullopt;
    switch (key.code.tag()) {
    case KeyTag::Up: return -1;
    case KeyTag::Down: return 1;
    case KeyTag::PageUp: return -p;
    case KeyTag::PageDown: return p;
    case KeyTag::ScrollUp: return -LINEAR_BOARD_WHEEL;
    case KeyTag::ScrollDown: return LINEAR_BOARD_WHEEL;
    // Home and End are steps larger than a real list, which board_stepped cuts to the first or
    // last position. The 32-bit limits can be negated in an int64_t without overflow.
    case KeyTag::Home: return INT32_MIN;
    case KeyTag::End: return INT32_MAX;
    default: return std::nullopt;
    }
}

// Moves `at` by a signed step within 0 and `last`. From 2, a step of -3 gives 0; from 5 with last
// 6, a step of 3 gives 6.
size_t board_stepped(size_t at, int64_t step, size_t last)
{
    // Compared before subtracting, because the unsigned result would wrap below zero.
    if (step < 0)
        return size_t(-step) >= at ? 0 : at - size_t(-step);
    // The step is cut to `last` before the addition, so the huge End step cannot overflow where
    // size_t is 32 bits.
    return std::min(last, at + std::min<size_t>(size_t(step), last));
}

KeyOutcome preview_key(app::AppState& state, const console::KeyEvent& key)
{
    LinearBoard& board = *state.linear_board;
    if (key.is_plain(KeyTag::Enter) || plain_char(key, U'y')) {
        // The plan is copied out first: the board's own text is cleared before the command is
        // built from it.
        std::string plan = board.plan;
        board.preview = false;
        board.plan.clear();
        return close_and_run(state, "roadmap apply " + plan);
    }
    // Refusing drops the plan and closes the whole board, not just the preview.
    if (plain_char(key, U'n') || plain_char(key, U'q') || key.is_plain(KeyTag::Esc)) {
        board.preview = false;
        board.plan.clear();
        app::linear_board_close(board);
        return outcome(OUTCOME_REDRAW);
    }
    if (const std::optional<int64_t> step = board_movement(key, board.page)) {
        const size_t lines = board.preview_lines.size();
        // The highest first line that still fills the page: 30 lines on a page of 10 give 20, and
        // a text that fits gives 0, so it does not scroll.
        const size_t last = lines > board.page ? lines - board.page : 0;
        board.scroll = board_stepped(board.scroll, *step, last);
    }
    return outcome(OUTCOME_REDRAW);
}

// One-line input for a state, priority, comment or new issue. The list keys are out of reach here,
// so letters such as q are plain text.
KeyOutcome input_key(app::AppState& state, const console::KeyEvent& key)
{
    LinearBoard& board = *state.linear_board;
    if (key.is_plain(KeyTag::Esc)) {
        board.input = LinearBoardInput::None;
        board.input_text.clear();
        return outcome(OUTCOME_REDRAW);
    }
    if (key.code.tag() == KeyTag::Backspace) {
        board_pop_char(board.input_text);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Enter)) {
        // Kind, text and target are copied before the input is reset, since the command below is
        // built from them after the board's fields are cleared.
        const LinearBoardInput kind = board.input;
        const std::string text(text::trim_unicode_white_space(board.input_text));
        const std::string target = board.input_target;
        board.input = LinearBoardInput::None;
        board.input_text.clear();
        // Blank input just closes the line; no command runs.
        if (text.empty())
            return outcome(OUTCOME_REDRAW);
        // The target is the issue the input was opened for, so "ABC-1" and "done" give "state
        // ABC-1 done". A new issue has no target. The board stays open in each case.
        switch (kind) {
        case LinearBoardInput::State: return board_run(state, "state " + target + " " + text);
        case LinearBoardInput::Priority: return board_run(state, "priority " + target + " " + text);
        case LinearBoardInput::Comment: return board_run(state, "comment " + target + " " + text);
        case LinearBoardInput::NewIssue: return board_run(state, "new " + text);
        case LinearBoardInput::None: break;
        }
        return outcome(OUTCOME_REDRAW);
    }
    if (const std::optional<char32_t> ch = board_typed(key))
        text::utf8_push(board.input_text, *ch);
    return outcome(OUTCOME_REDRAW);
}

// Gets only the board, not the app state, so no key typed into the filter can start a command.
KeyOutcome filter_key(LinearBoard& board, const console::KeyEvent& key)
{
    if (key.is_plain(KeyTag::Enter)) {
        // Enter keeps the filter and gives the keys back to list_key.
        board.filter_typing = false;
    } else if (key.is_plain(KeyTag::Esc)) {
        board.filter_typing = false;
        board.filter.clear();
        app::linear_board_refilter(board);
        board.selected = board.scroll = 0;
    } else if (key.code.tag() == KeyTag::Backspace) {
        // Deleting a character keeps the selection where it is, clamped to the rebuilt list, while
        // typing one goes back to the top.
        board_pop_char(board.filter);
        app::linear_board_refilter(board);
        app::linear_board_clamp(board);
    } else if (const std::optional<char32_t> ch = board_typed(key)) {
        text::utf8_push(board.filter, *ch);
        app::linear_board_refilter(board);
        board.selected = board.scroll = 0;
    } else if (const std::optional<int64_t> step = board_movement(key, board.page);
               step && key.code.tag() != KeyTag::Home && key.code.tag() != KeyTag::End) {
        // Home and End do nothing while the filter is typed. An empty list gets 0 as its last row,
        // since rows - 1 would wrap.
        const size_t rows = board.filtered.size();
        board.selected = board_stepped(board.selected, *step, rows == 0 ? 0 : rows - 1);
        app::linear_board_clamp(board);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome view_command(app::AppState& state, LinearBoardView view)
{
    // The view is switched at once, then its word is run as a command; passing the current view,
    // as r does, is therefore a refresh.
    state.linear_board->view = view;
    return board_run(state, std::string(app::linear_board_view_word(view)));
}

KeyOutcome list_key(app::AppState& state, const console::KeyEvent& key)
{
    LinearBoard& board = *state.linear_board;
    const KeyTag tag = key.code.tag();
    if (tag == KeyTag::Tab && (key.mods & ~console::MOD_SHIFT) == 0) {
        const bool back = (key.mods & console::MOD_SHIFT) != 0;
        // Adding 3 modulo 4 is one step back without going negative: view 0 goes to 3, and forward
        // 3 goes to 0. This needs the four views to be numbered 0 to 3.
        return view_command(state, LinearBoardView((uint8_t(board.view) + (back ? 3 : 1)) % 4));
    }
    for (char32_t digit = U'1'; digit <= U'4'; ++digit)
        if (plain_char(key, digit))
            return view_command(state, LinearBoardView(uint8_t(digit - U'1')));
    if (plain_char(key, U'r'))
        return view_command(state, board.view);
    const std::optional<std::string> selected = app::linear_board_selected_id(board);
    // Accepted with or without Shift, because terminals differ in whether they report it for a
    // capital.
    if (key.code == console::KeyCode::character(U'R') && (key.mods & ~console::MOD_SHIFT) == 0) {
        // A filled queue wins over the selected row. The ids are joined with spaces, as in "run
        // A-1 A-2", before the queue is emptied.
        if (!board.queue.empty()) {
            std::string ids;
            for (const std::string& id : board.queue)
                ids += (ids.empty() ? "" : " ") + id;
            board.queue.clear();
            return close_and_run(state, "run " + ids);
        }
        if (selected)
            return close_and_run(state, "run " + *selected);
        return outcome(OUTCOME_REDRAW);
    }
    if (plain_char(key, U' ')) {
        app::linear_board_queue_toggle(board);
        return outcome(OUTCOME_REDRAW);
    }
    if (plain_char(key, U'/')) {
        board.filter_typing = true;
        return outcome(OUTCOME_REDRAW);
    }
    if (plain_char(key, U'n')) {
        // A target or text left from an earlier input is cleared, so the new issue starts blank.
        board.input = LinearBoardInput::NewIssue;
        board.input_target.clear();
        board.input_text.clear();
        return outcome(OUTCOME_REDRAW);
    }
    if (plain_char(key, U'q')) {
        app::linear_board_close(board);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Esc)) {
        // The first Esc only removes the filter; with no filter it closes the board.
        if (!board.filter.empty()) {
            board.filter.clear();
            app::linear_board_refilter(board);
            app::linear_board_clamp(board);
        } else {
            app::linear_board_close(board);
        }
        return outcome(OUTCOME_REDRAW);
    }
    // The keys above work on an empty list; those below need an issue. The movement at the end
    // also relies on this, as it takes filtered.size() - 1.
    if (!selected)
        return outcome(OUTCOME_REDRAW);
    if (plain_char(key, U't') || plain_char(key, U'p') || plain_char(key, U'c')) {
        const char32_t ch = key.code.ch();
        app::linear_board_quick_input(board, ch == U't'   ? LinearBoardInput::State
                                             : ch == U'p' ? LinearBoardInput::Priority
                                                          : LinearBoardInput::Comment);
        return outcome(OUTCOME_REDRAW);
    }
    if (plain_char(key, U's') || key.is_plain(KeyTag::Enter))
        return close_and_run(state, "start " + *selected);
    // The detail flag is set after the close and before the command, so it is true when "show"
    // starts, whatever the close resets.
    if (key.is_plain(KeyTag::Right)) {
        app::linear_board_close(board);
        board.detail = true;
        return board_run(state, "show " + *selected);
    }
    if (plain_char(key, U'o'))
        return board_run(state, "open " + *selected);
    if (const std::optional<int64_t> step = board_movement(key, board.page)) {
        board.selected = board_stepped(board.selected, *step, board.filtered.size() - 1);
        app::linear_board_clamp(board);
    }
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Title, blank line, then one line per row with the meanings aligned; keys wider than the column
// are not cut.
std::string linear_board_help_text()
{
    std::string out(state::translate_ui_text("Linear board"));
    out += "\n\n";
    for (const HelpRow& row : HELP_ROWS) {
        std::string line(row.keys);
        const size_t chars = text::utf8_char_count(line);
        if (chars < HELP_KEY_COLUMN)
            line.append(HELP_KEY_COLUMN - chars, ' ');
        out += line + std::string(state::translate_ui_text(row.meaning)) + "\n";
    }
    return out;
}

// Needs state.linear_board to be set. F1 comes before the modes, so help also opens during a
// preview, an input or filter typing; after that the first active mode takes the key, and the list
// gets what is left.
KeyOutcome linear_board_handle_key(app::AppState& state, const console::KeyEvent& key)
{
    LinearBoard& board = *state.linear_board;
    if (key.is_plain(KeyTag::F) && key.code.n() == 1) {
        transcript::keys_sheet_open(state, linear_board_help_text());
        return outcome(OUTCOME_REDRAW);
    }
    if (board.preview)
        return preview_key(state, key);
    if (board.input != LinearBoardInput::None)
        return input_key(state, key);
    if (board.filter_typing)
        return filter_key(board, key);
    return list_key(state, key);
}

} // namespace quarnel::keys
