// keys/line_editor.cpp: the editor's key table, cursor moves, vertical moves and history.
#include "keys/line_editor.h"

#include "console/fold.h"
#include "console/width.h"
#include "keys/line_editor_ops.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

using console::KeyTag;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_SHIFT;

namespace editor_ops {

// Handlers finish with one of these results. Ignored says that text and cursor stand as they were,
// yet it may still have ended a run of kills or typing, since move_to resets those marks before it
// compares positions.
EditResult changed() { return EditResult{EditResultKind::Changed, {}}; }
EditResult ignored() { return EditResult{}; }

// Must run before the edit, because it stores the text and cursor as they stand. The redo steps
// go, since they lead on from a state that the new edit leaves behind.
void snapshot(LineEditor& ed)
{
    ed.redo.clear();
    editor_push_undo(ed.undo, ed.text, ed.cursor);
}

// Resets the run marks even when the cursor stays put, so a kill after any move starts a new kill
// ring entry and typing after it starts a new undo step. The goal column is left alone on purpose:
// vertical moves end here too and need it for the next row.
EditResult move_to(LineEditor& ed, size_t pos)
{
    ed.last_kill = KILL_NONE;
    ed.last_edit = EDIT_MOVE;
    ed.yank_active = false;
    if (pos == ed.cursor)
        return ignored();
    ed.cursor = pos;
    return changed();
}

// One byte back may fall inside a character, so the position is floored to that character's start:
// after a two-byte letter at offset 0, pos 2 gives 1, then 0.
size_t prev_boundary(std::string_view text, size_t pos)
{
    if (pos == 0)
        return 0;
    return text::utf8_floor_boundary(text, pos - 1);
}

size_t next_boundary(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return text.size();
    return pos + text::utf8_decode_at(text, pos).length;
}

size_t line_start(std::string_view text, size_t pos)
{
    // The search starts one byte before pos, so a line feed at pos itself still ends the current
    // line: in "ab\ncd" pos 2 gives 0 and pos 3 gives 3. At pos 0 the subtraction would wrap round
    // and search the whole text.
    const size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t line_end(std::string_view text, size_t pos)
{
    // The result is the line feed's own offset, or the text's size on the last line. With pos
    // already there the range is empty, so Ctrl+K at a line's end is ignored and does not join
    // lines.
    const size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl;
}

std::optional<Span> placeholder_ending_at(const LineEditor& ed, size_t pos)
{
    for (const PastePair& p : ed.pastes) {
        const size_t n = p.placeholder.size();
        // Placeholders are found by comparing bytes, as no positions are stored. An empty one
        // would match everywhere and is skipped; pos >= n keeps the subtraction from wrapping.
        if (n != 0 && pos >= n && std::string_view(ed.text).substr(pos - n, n) == p.placeholder)
            return Span{pos - n, pos};
    }
    return std::nullopt;
}

std::optional<Span> placeholder_starting_at(const LineEditor& ed, size_t pos)
{
    for (const PastePair& p : ed.pastes) {
        const size_t n = p.placeholder.size();
        if (n != 0 && std::string_view(ed.text).substr(pos, n) == p.placeholder)
            return Span{pos, pos + n};
    }
    return std::nullopt;
}

// A placeholder is one character that is not white space: word moves and kills step over it
// whole and never end inside it.
size_t word_start_before(const LineEditor& ed, size_t pos)
{
    const std::string_view text = ed.text;
    const auto white_before = [&](size_t p) {
        return !placeholder_ending_at(ed, p) &&
               text::is_unicode_white_space(text::utf8_decode_at(text, prev_boundary(text, p)).code_point);
    };
    // Stepping by characters would stop at the spaces inside a placeholder, so the walk jumps to
    // its start.
    const auto back = [&](size_t p) {
        const std::optional<Span> ph = placeholder_ending_at(ed, p);
        return ph ? ph->start : prev_boundary(text, p);
    };
    // White space goes first, then the word before it: in "foo bar  " pos 9 moves to 7, then to 4.
    while (pos > 0 && white_before(pos))
        pos = back(pos);
    while (pos > 0 && !white_before(pos))
        pos = back(pos);
    return pos;
}

size_t word_end_after(const LineEditor& ed, size_t pos)
{
    const std::string_view text = ed.text;
    const auto white_at = [&](size_t p) {
        return !placeholder_starting_at(ed, p) && text::is_unicode_white_space(text::utf8_decode_at(text, p).code_point);
    };
    const auto forward = [&](size_t p) {
        const std::optional<Span> ph = placeholder_starting_at(ed, p);
        return ph ? ph->end : next_boundary(text, p);
    };
    // The mirror of word_start_before, ending after the next word and not at its start: in "foo
    // bar" pos 3 moves to 5, then to 8.
    while (pos < text.size() && white_at(pos))
        pos = forward(pos);
    while (pos < text.size() && !white_at(pos))
        pos = forward(pos);
    return pos;
}

std::optional<Span> placeholder_holding(const LineEditor& ed, size_t pos, bool from_start)
{
    for (const PastePair& p : ed.pastes) {
        const size_t n = p.placeholder.size();
        if (n == 0)
            continue;
        // Only occurrences starting within n bytes before pos can hold it.
        size_t from = pos >= n ? pos - n + 1 : 0;
        for (size_t at = ed.text.find(p.placeholder, from); at != std::string::npos && at <= pos;
             at = ed.text.find(p.placeholder, at + 1)) {
            // The end offset is never inside; the start counts only with from_start. For a
            // placeholder at 10 to 30, pos 10 is held for a click but not for a cursor, which may
            // rest on that edge, and pos 30 is held for neither.
            const bool inside = from_start ? (at <= pos && pos < at + n) : (at < pos && pos < at + n);
            if (inside)
                return Span{at, at + n};
        }
    }
    return std::nullopt;
}

namespace {

// Offsets are bytes within one logical line. A row covers start up to but not including next,
// except the last row, which also owns the line's end, where the cursor may stand.
struct Row {
    size_t start = 0;
    // Where the next row of the same line starts (the line's end for the last row).
    size_t next = 0;
    bool last = false;
};

// The visual rows of one logical line, offsets relative to the line.
std::vector<Row> line_rows(std::string_view line, uint64_t width)
{
    std::vector<Row> rows;
    // Width 0 means no wrapping: the whole line is one row.
    if (width == 0) {
        rows.push_back({0, line.size(), true});
        return rows;
    }
    size_t start = 0;
    for (;;) {
        const console::FoldBreak b = console::fold_find_break(line, start, width);
        // A break that reaches the line's end closes the list with one last row, and so does a
        // break that makes no progress, which would otherwise loop forever. The list is therefore
        // never empty, which row_of, front() and back() rely on.
        if (b.end >= line.size() || b.next >= line.size() || b.next <= start) {
            rows.push_back({start, line.size(), true});
            return rows;
        }
        rows.push_back({start, b.next, false});
        start = b.next;
    }
}

size_t row_of(const std::vector<Row>& rows, size_t col_in_line)
{
    // An offset on a wrap point belongs to the row below: with rows 0 to 10 and 10 to 14, offset
    // 10 is in the second row, and so is 14, the line's end.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].last || col_in_line < rows[i].next)
            return i;
    return rows.size() - 1;
}

// The cursor at a display column within a row of the line that starts at `base`.
size_t target_in_row(std::string_view line, size_t base, const Row& row, uint64_t column)
{
    const std::string_view span = line.substr(row.start, row.next - row.start);
    size_t pos = row.start + console::styled_prefix_fit(span, column).length;
    // A position equal to next would count as the following row in row_of, so the cursor steps
    // back one character. In a row of ten one-cell letters, column 12 lands on offset 9.
    if (!row.last && pos == row.next && row.next != line.size())
        pos = prev_boundary(line, pos);
    return base + pos;
}

EditResult show_history(LineEditor& ed)
{
    // History is kept oldest first, while history_pos counts back from the newest: with 3 entries,
    // position 0 shows index 2.
    ed.text = ed.history[ed.history.size() - 1 - ed.history_pos];
    ed.browsing = true;
    ed.cursor = ed.text.size();
    ed.goal_col.reset();
    return changed();
}

EditResult history_older(LineEditor& ed)
{
    if (ed.history.empty())
        return ignored();
    // The first step back sets the unfinished line aside in saved_line, and history_newer returns
    // it. Later steps must not do so, or a recalled entry would overwrite it.
    if (!ed.browsing) {
        ed.saved_line = ed.text;
        ed.history_pos = 0;
        return show_history(ed);
    }
    if (ed.history_pos + 1 >= ed.history.size())
        return ignored();
    ++ed.history_pos;
    return show_history(ed);
}

EditResult history_newer(LineEditor& ed)
{
    if (!ed.browsing)
        return ignored();
    // One step past the newest entry ends browsing and brings back the line set aside by
    // history_older.
    if (ed.history_pos == 0) {
        ed.text = std::move(ed.saved_line);
        ed.saved_line.clear();
        ed.browsing = false;
        ed.cursor = ed.text.size();
        ed.goal_col.reset();
        return changed();
    }
    --ed.history_pos;
    return show_history(ed);
}

} // namespace

namespace {

// A row move lands on a placeholder's edge, never inside it: its start as for a wide character
// that does not fit, or its end going down when the start would not move the cursor down.
size_t out_of_placeholder(const LineEditor& ed, size_t pos, bool up)
{
    const std::optional<Span> ph = placeholder_holding(ed, pos, false);
    if (!ph)
        return pos;
    // With a placeholder at 20 to 45 and the cursor at 20, a move down that hits offset 30 goes to
    // 45; choosing the start would leave the cursor stuck at 20.
    return up || ph->start > ed.cursor ? ph->start : ph->end;
}

EditResult row_move(LineEditor& ed, size_t pos, bool up) { return move_to(ed, out_of_placeholder(ed, pos, up)); }

} // namespace

EditResult vertical(LineEditor& ed, bool up)
{
    const std::string_view text = ed.text;
    const size_t base = line_start(text, ed.cursor);
    const size_t end = line_end(text, ed.cursor);
    const std::string_view line = text.substr(base, end - base);
    const std::vector<Row> rows = line_rows(line, ed.wrap_width);
    const size_t r = row_of(rows, ed.cursor - base);
    // The column is measured in cells from the row's start at the first Up or Down of a run, then
    // kept. From column 12 a move through a 5-cell line stops at 5, and the next long line gets 12
    // again.
    if (!ed.goal_col)
        ed.goal_col = console::styled_text_width(line.substr(rows[r].start, ed.cursor - base - rows[r].start));
    const uint64_t column = *ed.goal_col;
    if (up) {
        if (r > 0)
            return row_move(ed, target_in_row(line, base, rows[r - 1], column), true);
        // On the first row of the first line there is nothing above, so Up goes into the history;
        // Down does the same from the last row of the last line.
        if (base == 0)
            return history_older(ed);
        // base - 1 is the line feed that ends the previous line. In "ab\ncde" with base 3, the
        // previous line starts at 0 and is 2 bytes long.
        const size_t prev_base = line_start(text, base - 1);
        const std::string_view prev = text.substr(prev_base, base - 1 - prev_base);
        const std::vector<Row> prev_rows = line_rows(prev, ed.wrap_width);
        return row_move(ed, target_in_row(prev, prev_base, prev_rows.back(), column), true);
    }
    if (r + 1 < rows.size())
        return row_move(ed, target_in_row(line, base, rows[r + 1], column), false);
    if (end == text.size())
        return history_newer(ed);
    // When the text ends in a line feed this equals its size, and the next line is empty with a
    // single row.
    const size_t next_base = end + 1;
    const std::string_view next = text.substr(next_base, line_end(text, next_base) - next_base);
    const std::vector<Row> next_rows = line_rows(next, ed.wrap_width);
    return row_move(ed, target_in_row(next, next_base, next_rows.front(), column), false);
}

} // namespace editor_ops

using namespace editor_ops;

namespace {

EditResult char_left(LineEditor& ed)
{
    // A placeholder is crossed in one step, so the arrows never leave the cursor inside it.
    if (auto ph = placeholder_ending_at(ed, ed.cursor))
        return move_to(ed, ph->start);
    return move_to(ed, prev_boundary(ed.text, ed.cursor));
}

EditResult char_right(LineEditor& ed)
{
    if (auto ph = placeholder_starting_at(ed, ed.cursor))
        return move_to(ed, ph->end);
    return move_to(ed, next_boundary(ed.text, ed.cursor));
}

EditResult ctrl_char(LineEditor& ed, char32_t c, bool shift)
{
    switch (c) {
    case 'a': return move_to(ed, line_start(ed.text, ed.cursor));
    case 'e': return move_to(ed, line_end(ed.text, ed.cursor));
    case 'b': return char_left(ed);
    case 'h': return delete_char(ed, true);
    // On an empty line this key reports EmptyEof and leaves the response to the caller; with text
    // it deletes forward.
    case 'd':
        if (ed.text.empty())
            return EditResult{EditResultKind::EmptyEof, {}};
        return delete_char(ed, false);
    // The last argument of kill_range is the direction. It decides at which end of a growing kill
    // ring entry the text joins, so it must agree with the side of the cursor that is cut.
    case 'w': return kill_range(ed, word_start_before(ed, ed.cursor), ed.cursor, false);
    case 'k': return kill_range(ed, ed.cursor, line_end(ed.text, ed.cursor), true);
    case 'u': return kill_range(ed, line_start(ed.text, ed.cursor), ed.cursor, false);
    case 'y': return yank(ed, false);
    case 'z': return shift ? redo(ed) : undo(ed);
    case 'Z': return redo(ed);
    case '_': return undo(ed);
    case 'c':
        if (ed.text.empty())
            return EditResult{EditResultKind::EmptyInterrupt, {}};
        return clear_line(ed);
    case 'j': return insert_newline(ed);
    default: return ignored();
    }
}

EditResult alt_char(LineEditor& ed, char32_t c)
{
    // Alt with a capital works as with the small letter: 'B' is 66 and becomes 98, 'b'. Only A to
    // Z are folded.
    if (c >= 'A' && c <= 'Z')
        c += 32;
    switch (c) {
    case 'b': return move_to(ed, word_start_before(ed, ed.cursor));
    case 'f': return move_to(ed, word_end_after(ed, ed.cursor));
    case 'd': return kill_range(ed, ed.cursor, word_end_after(ed, ed.cursor), true);
    case 'y': return yank(ed, true);
    case 'z': return redo(ed);
    default: return ignored();
    }
}

} // namespace

EditResult line_editor_handle_key(LineEditor& ed, const console::KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    // Any key but Up and Down drops the goal column, so the next vertical move measures from where
    // the cursor then stands.
    if (tag != KeyTag::Up && tag != KeyTag::Down)
        ed.goal_col.reset();
    const bool ctrl = key.mods & MOD_CTRL;
    const bool alt = key.mods & MOD_ALT;
    switch (tag) {
    case KeyTag::Char:
        // Checked before the single modifiers, or the Ctrl table would take the key.
        if (ctrl && alt)
            return ignored();
        if (ctrl)
            return ctrl_char(ed, key.code.ch(), key.mods & MOD_SHIFT);
        if (alt)
            return alt_char(ed, key.code.ch());
        return type_char(ed, key.code.ch());
    case KeyTag::Home: return move_to(ed, line_start(ed.text, ed.cursor));
    case KeyTag::End: return move_to(ed, line_end(ed.text, ed.cursor));
    case KeyTag::Left:
        if (ctrl)
            return move_to(ed, word_start_before(ed, ed.cursor));
        return alt ? ignored() : char_left(ed);
    case KeyTag::Right:
        if (ctrl)
            return move_to(ed, word_end_after(ed, ed.cursor));
        return alt ? ignored() : char_right(ed);
    case KeyTag::Up: return vertical(ed, true);
    case KeyTag::Down: return vertical(ed, false);
    case KeyTag::Backspace:
        if (ctrl || alt)
            return kill_range(ed, word_start_before(ed, ed.cursor), ed.cursor, false);
        return delete_char(ed, true);
    case KeyTag::Delete:
        if (ctrl || alt)
            return kill_range(ed, ed.cursor, word_end_after(ed, ed.cursor), true);
        return delete_char(ed, false);
    case KeyTag::Enter:
        // Enter with any modifier adds a line; only the bare key can submit.
        if (key.mods != console::MOD_NONE)
            return insert_newline(ed);
        return enter(ed);
    default: return ignored();
    }
}

EditResult line_editor_handle_input(LineEditor& ed, const console::InputEvent& event)
{
    switch (event.kind) {
    case console::InputKind::Key: return line_editor_handle_key(ed, event.key);
    // A paste does not pass through line_editor_handle_key, so paste resets the goal column
    // itself.
    case console::InputKind::Paste: return paste(ed, event.text);
    default: return ignored();
    }
}

} // namespace quarnel::keys
