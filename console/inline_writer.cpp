/*
 * Builds the bytes that take the terminal from the last frame to the next, collecting them in
 * `out`. frame_write runs the steps in a fixed order: remove a reflowed live area, put back
 * history rows under an overlay, clear if asked, print history, update live rows, paint the
 * overlay, place the cursor, add the trailer. The steps share a model of the screen in
 * InlineWriter, with rows counted from the live area's top, so whatever moves the cursor must also
 * update `cursor_row`, `cursor_col` and `rows_claimed`.
 */
#include "console/inline_writer.h"

#include "console/cursor_move.h"
#include "console/escape_bytes.h"
#include "console/row_buffers.h"
#include "console/row_diff.h"
#include "console/width.h"

#include <algorithm>
#include <charconv>

namespace quarnel::console {

namespace {

// The live area is gone from the screen: the next frame draws it whole from the cursor's row.
void live_area_forget(InlineWriter& w)
{
    // Callers have already put the cursor at column 0 of the row that becomes the new top, and
    // that row exists, hence one claimed row.
    w.live_count = 0;
    w.cursor_row = 0;
    w.cursor_col = 0;
    w.rows_claimed = 1;
    w.stale = true;
}

// Terminals that know mode 2026 hold back drawing between these two, so a half-written frame does
// not show.
constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
constexpr std::string_view RESET = "\x1b[0m";
constexpr size_t LINE_CAPACITY = ROW_BUFFER_CAPACITY;

// At most one row less than the screen, but at least one: 23 for a height of 24, and 1 for heights
// 0 and 1.
size_t live_cap(const InlineWriter& w)
{
    return w.height > 1 ? size_t(w.height) - 1 : 1;
}

size_t saturating_sub(size_t a, size_t b)
{
    return a > b ? a - b : 0;
}

void move_to_row(InlineWriter& w, size_t target)
{
    if (target == w.cursor_row)
        return;
    if (target < w.cursor_row) {
        writer_csi(w.out, w.cursor_row - target, 'A');
        w.cursor_row = target;
        return;
    }
    // Cursor down stops at the screen's bottom without scrolling, so it is used for claimed rows
    // only. From row 0 with 2 rows claimed, target 3 takes one move down and two line feeds,
    // leaving 4 claimed.
    const size_t last = saturating_sub(w.rows_claimed, 1);
    const size_t within = std::min(target, last);
    if (within > w.cursor_row) {
        writer_csi(w.out, within - w.cursor_row, 'B');
        w.cursor_row = within;
    }
    // Rows below the claimed ones are made by line feeds, which scroll the screen up. Moves up
    // and down keep the column.
    for (size_t row = w.cursor_row; row < target; ++row) {
        w.out += "\r\n";
        ++w.rows_claimed;
        w.cursor_col = 0;
    }
    w.cursor_row = target;
}

// The cursor's column as the writer knows it: none past the last column (the pending wrap).
std::optional<uint64_t> known_column(const InlineWriter& w)
{
    if (w.cursor_col >= w.width)
        return std::nullopt;
    return w.cursor_col;
}

// What a row written whole leaves open is closed after it.
void close_row(std::string& out, std::string_view written)
{
    // An SGR reset does not end an OSC 8 link, so the link needs its own close.
    if (text_ends_in_open_link(written))
        out += OSC8_CLOSE;
    out += RESET;
}

// Writes over the row `k` above the live area's top and returns to the same cursor row. `k` must
// be at least 1, since terminals take a count of 0 as 1, and the text must stay on one row or the
// way back would miss.
void rewrite_above(InlineWriter& w, size_t k, std::string_view text)
{
    writer_csi(w.out, k + w.cursor_row, 'A');
    w.out += "\r\x1b[2K";
    w.out += text;
    w.out += RESET;
    writer_csi(w.out, k + w.cursor_row, 'B');
    w.out += '\r';
    w.cursor_col = 0;
}

void restore_borrowed(InlineWriter& w)
{
    HistoryTail& tail = w.history_tail;
    // Row 1 above the live area is the newest line, entry 9. This has to run before print_history
    // rotates `recent`, or the wrong texts would be put back.
    for (size_t i = tail.borrowed; i >= 1; --i)
        rewrite_above(w, i, tail.recent[HISTORY_TAIL_ROWS - i]);
    tail.borrowed = 0;
}

// How many history rows above the live area the frame's overlay may take now.
size_t borrow_count(const InlineWriter& w, const ScreenFrame& frame)
{
    const HistoryTail& tail = w.history_tail;
    const size_t live_rows = std::min(live_cap(w), frame.live_lines.size());
    // Claimed rows count even when fewer are drawn now: with height 24, 3 live rows and 5 claimed,
    // 19 are left.
    const size_t room = saturating_sub(w.height, std::max(live_rows, w.rows_claimed));
    return std::min({tail.fit_run, frame.overlay_lines.size(), tail.printed, room});
}

bool overlay_unchanged(const InlineWriter& w, const ScreenFrame& frame, size_t k)
{
    const HistoryTail& tail = w.history_tail;
    if (k != tail.borrowed || frame.overlay_column != tail.overlay_column)
        return false;
    const size_t first = frame.overlay_lines.size() - k;
    for (size_t i = 0; i < k; ++i)
        if (frame.overlay_lines[first + i] != tail.overlay_saved[i])
            return false;
    return true;
}

void print_history(InlineWriter& w, const ScreenFrame& frame)
{
    const size_t n = frame.history_lines.size();
    HistoryTail& tail = w.history_tail;
    // History is written over the live area, whose rows are erased first; the row after the last
    // line becomes the new top.
    move_to_row(w, 0);
    w.out += "\r\x1b[J";
    for (const std::string& line : frame.history_lines) {
        w.out += line;
        if (styled_row_needs_close(line, false))
            close_row(w.out, line);
        w.out += "\r\n";
    }
    tail.printed += n;
    // Only the last ten lines are looked at below, so with more the run cannot join the earlier
    // one.
    if (n > HISTORY_TAIL_ROWS)
        tail.fit_run = 0;
    for (size_t i = n - std::min(n, HISTORY_TAIL_ROWS); i < n; ++i) {
        const std::string& line = frame.history_lines[i];
        if (line.find('\n') != std::string::npos || styled_text_width(line) > w.width) {
            // A line of several rows cannot be put back as one row. It ends the run, which keeps
            // the older entries of `recent` from being borrowed.
            tail.fit_run = 0;
            continue;
        }
        std::rotate(tail.recent.begin(), tail.recent.begin() + 1, tail.recent.end());
        tail.recent[HISTORY_TAIL_ROWS - 1].assign(line);
        tail.fit_run = std::min(tail.fit_run + 1, HISTORY_TAIL_ROWS);
    }
    live_area_forget(w);
}

// The old fit length lies on a character boundary of the old line.
bool on_boundary(std::string_view line, size_t q)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character: in a two-byte character, offset 1 is
    // refused.
    return q == 0 || q == line.size() || (q < line.size() && (byte_at(line, q) & 0xC0) != 0x80);
}

// Over a row the terminal shows, only the changed cells go out, unless the whole row is as
// short; false when the row is to be written whole.
bool write_changed_cells(InlineWriter& w, size_t j, std::string_view shown, std::string_view prefix, bool closes)
{
    // The change is built aside, and `out` stays untouched until it is accepted, so that after a
    // false the caller can write the whole row.
    w.diff_bytes.clear();
    const std::optional<RowChange> change = row_diff(shown, prefix, w.diff_scratch, w.diff_bytes);
    if (!change)
        return false;
    if (change->same)
        return true;
    if (w.diff_bytes.size() >= 3 + prefix.size() + (closes ? RESET.size() + OSC8_CLOSE.size() : 0))
        return false;
    move_to_row(w, j);
    if (w.cursor_col != change->column || !known_column(w))
        column_move_append(w.out, known_column(w), change->column);
    w.out += w.diff_bytes;
    w.cursor_col = change->end_column;
    return true;
}

void write_live_rows(InlineWriter& w, const ScreenFrame& frame)
{
    const size_t count = frame.live_lines.size();
    const size_t skip = saturating_sub(count, live_cap(w));
    const size_t shown = count - skip;
    for (size_t j = 0; j < shown; ++j) {
        const std::string& line = frame.live_lines[skip + j];
        const bool known = !w.stale && j < w.live_count;
        if (known && j < w.prev_lines.size() && w.prev_lines[j] == line)
            continue;
        const StyledPrefix fit = styled_prefix_fit(line, w.width);
        const std::string_view prefix = std::string_view(line).substr(0, fit.length);
        const bool closes = styled_row_needs_close(prefix, fit.escapes_seen);
        bool visible_same = false;
        bool written = false;
        if (known && j < w.prev_lines.size() && j < w.prev_fit_lengths.size()) {
            const std::string& old = w.prev_lines[j];
            const size_t q = w.prev_fit_lengths[j];
            // Lines that differ only beyond the cut look the same, so nothing is sent, but the new
            // line is still stored below for the next comparison.
            visible_same = on_boundary(old, q) && q == fit.length && std::string_view(old).substr(0, q) == prefix;
            if (!visible_same && q <= old.size())
                written = write_changed_cells(w, j, std::string_view(old).substr(0, q), prefix, closes);
        }
        if (!visible_same && !written) {
            move_to_row(w, j);
            w.out += "\r\x1b[2K";
            w.out += prefix;
            if (closes)
                close_row(w.out, prefix);
            // This equals the width when the row is full, which known_column reports as unknown.
            w.cursor_col = fit.width;
        }
        if (j < w.prev_fit_lengths.size())
            w.prev_fit_lengths[j] = fit.length;
        else
            w.prev_fit_lengths.push_back(fit.length);
        row_cache_store(w.prev_lines, j, line);
    }
    // Going from 5 rows to 3 moves to row 3 and erases from there down. The claimed rows stay
    // claimed.
    if (shown < w.live_count) {
        move_to_row(w, shown);
        w.out += "\r\x1b[J";
        w.cursor_col = 0;
    }
    w.live_count = shown;
    w.stale = false;
}

void paint_borrowed(InlineWriter& w, const ScreenFrame& frame)
{
    HistoryTail& tail = w.history_tail;
    // Still borrowed here means frame_write found the overlay unchanged and left it in place.
    if (tail.borrowed != 0)
        return;
    const size_t k = borrow_count(w, frame);
    if (k == 0)
        return;
    const size_t count = frame.overlay_lines.size();
    for (size_t i = 0; i < k; ++i) {
        // The row is put together in `scratch`, so `recent` keeps the plain history text for
        // restore_borrowed.
        tail.scratch.assign(tail.recent[HISTORY_TAIL_ROWS - k + i]);
        const std::string& overlay = frame.overlay_lines[count - k + i];
        line_fit_pad_append(tail.scratch, frame.overlay_column, overlay);
        rewrite_above(w, k - i, tail.scratch);
        tail.overlay_saved[i].assign(overlay);
    }
    tail.borrowed = k;
    tail.overlay_column = frame.overlay_column;
}

// After a narrower resize the live area is erased from its top, wherever the reflow put it.
void erase_reflowed_live(InlineWriter& w)
{
    if (!w.reflowed_rows_above)
        return;
    // A count of 0 would still move up one row, so it is not sent.
    if (*w.reflowed_rows_above > 0)
        writer_csi(w.out, *w.reflowed_rows_above, 'A');
    w.out += "\r\x1b[J";
    w.reflowed_rows_above.reset();
    live_area_forget(w);
}

void place_cursor(InlineWriter& w, const ScreenFrame& frame)
{
    const size_t count = frame.live_lines.size();
    const size_t skip = saturating_sub(count, live_cap(w));
    const size_t last_row = std::max<size_t>(std::min(live_cap(w), count), 1) - 1;
    // With 30 lines and 7 skipped, cursor row 10 lands on row 3, and row 5, which is not shown, on
    // row 0.
    const size_t target = std::min(saturating_sub(frame.cursor_row, skip), last_row);
    if (w.cursor_col == frame.cursor_col && w.cursor_row == target)
        return;
    move_to_row(w, target);
    if (w.cursor_col != frame.cursor_col || !known_column(w))
        column_move_append(w.out, known_column(w), frame.cursor_col);
    w.cursor_col = frame.cursor_col;
}

} // namespace

void writer_csi(std::string& out, uint64_t n, char letter)
{
    out += "\x1b[";
    if (n != 1) {
        // The largest 64-bit number has 20 digits, so the conversion cannot run out of room.
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    out += letter;
}

InlineWriter inline_writer_create(uint16_t width, uint16_t height)
{
    InlineWriter w;
    w.width = width;
    w.height = height;
    w.out.reserve(8192);
    w.title.reserve(LINE_CAPACITY);
    for (size_t i = 0; i < HISTORY_TAIL_ROWS; ++i) {
        w.history_tail.recent[i].reserve(LINE_CAPACITY);
        w.history_tail.overlay_saved[i].reserve(LINE_CAPACITY);
    }
    w.history_tail.scratch.reserve(LINE_CAPACITY);
    return w;
}

std::string_view frame_write(InlineWriter& w, const ScreenFrame& frame)
{
    HistoryTail& tail = w.history_tail;
    w.out.clear();
    w.out += SYNC_BEGIN;

    erase_reflowed_live(w);
    // The overlay may stay only if nothing around it moves: new history or another number of live
    // rows could scroll or overwrite it, so the history text goes back first and paint_borrowed
    // paints again.
    if (tail.borrowed > 0) {
        const size_t k = borrow_count(w, frame);
        const size_t live_rows = std::min(live_cap(w), frame.live_lines.size());
        if (!frame.history_lines.empty() || !overlay_unchanged(w, frame, k) || w.clear_requested
            || live_rows != w.live_count || w.stale)
            restore_borrowed(w);
    }
    // Done before print_history, so that this frame's own lines count again at the new width.
    if (tail.reset) {
        tail.reset = false;
        tail.fit_run = 0;
        tail.printed = 0;
    }
    // Also before print_history, or the clear would wipe out the lines this frame adds.
    if (w.clear_requested) {
        w.clear_requested = false;
        w.out += "\x1b[H\x1b[2J\x1b[3J";
        for (std::string& line : w.prev_lines)
            line.clear();
        live_area_forget(w);
        tail.fit_run = 0;
        tail.printed = 0;
        tail.borrowed = 0;
    }
    if (!frame.history_lines.empty())
        print_history(w, frame);
    write_live_rows(w, frame);
    paint_borrowed(w, frame);
    place_cursor(w, frame);
    // Lines beyond the rows above the live area have scrolled off, where the cursor cannot reach
    // them.
    tail.printed = std::min(tail.printed, saturating_sub(w.height, w.rows_claimed));

    // A frame that added nothing drops the opening sequence too, so the result is empty unless the
    // trailer has something.
    if (w.out.size() == SYNC_BEGIN.size())
        w.out.clear();
    else
        w.out += SYNC_END;
    frame_write_trailer(w.out, w.title, w.notes_queue, w.raw_queue, w.title_pushed, w.bell_pending);
    return w.out;
}

size_t writer_borrowable_rows(const InlineWriter& w)
{
    const HistoryTail& tail = w.history_tail;
    if (tail.reset)
        return 0;
    // The limits of borrow_count that do not depend on a frame.
    return std::min({saturating_sub(w.height, w.rows_claimed), tail.printed, tail.fit_run});
}

std::string_view writer_clear_live(InlineWriter& w)
{
    w.out.clear();
    erase_reflowed_live(w);
    // The covered history rows get their text back, as they stay on the screen after the live area
    // is gone.
    if (w.history_tail.borrowed > 0)
        restore_borrowed(w);
    if (w.live_count > 0) {
        move_to_row(w, 0);
        w.out += "\r\x1b[J";
        w.prev_lines.clear();
        live_area_forget(w);
    }
    return w.out;
}

void writer_resize(InlineWriter& w, uint16_t cols, uint16_t rows)
{
    if (cols < w.width && cols > 0 && w.live_count > 0 && !w.reflowed_rows_above) {
        // Each row above the cursor now takes as many rows as its cells fill at the new width;
        // the cursor itself moves down its own row's pieces.
        const auto rows_of = [cols](uint64_t cells) { return cells == 0 ? 1 : size_t((cells + cols - 1) / cols); };
        size_t above = 0;
        for (size_t j = 0; j < w.cursor_row && j < w.prev_lines.size() && j < w.prev_fit_lengths.size(); ++j)
            above += rows_of(styled_text_width(std::string_view(w.prev_lines[j]).substr(0, w.prev_fit_lengths[j])));
        // A cursor at column 50 sits one row further down at 40 columns. At the pending wrap
        // nothing is added.
        if (w.cursor_col < w.width)
            above += size_t(w.cursor_col / cols);
        w.reflowed_rows_above = above;
    }
    // Set only now, as the count above needs the old width.
    w.width = cols;
    w.height = rows;
    w.stale = true;
    w.history_tail.reset = true;
}

void frame_write_trailer(std::string& out, std::string& title, std::string& notes_queue, std::string& raw_queue,
                         bool& title_pushed, bool& bell_pending)
{
    if (!title.empty()) {
        if (!title_pushed) {
            // Pushes the current title on the terminal's title stack; `title_pushed` keeps later
            // titles from pushing again.
            out += "\x1b[22;0t";
            title_pushed = true;
        }
        out += "\x1b]2;";
        out += title;
        out += "\x1b\\";
        title.clear();
    }
    out += notes_queue;
    notes_queue.clear();
    const bool raw = !raw_queue.empty();
    out += raw_queue;
    raw_queue.clear();
    // Raw bytes cancel a pending bell for good; it is not kept for a later frame.
    if (raw)
        bell_pending = false;
    else if (bell_pending) {
        out += BEL;
        bell_pending = false;
    }
}

} // namespace quarnel::console
