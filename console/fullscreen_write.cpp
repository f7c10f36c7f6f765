/*
 * Turns composed rows into terminal bytes, using a copy of what each row last showed to send only
 * differences. The pen and the cursor cache carry the terminal's style and position from row to
 * row and frame to frame, so each write here must keep them in step with the bytes it appends.
 */
#include "console/cursor_move.h"
#include "console/escape_bytes.h"
#include "console/fullscreen_view.h"
#include "console/row_buffers.h"
#include "console/row_diff.h"
#include "console/width.h"

#include <algorithm>

namespace quarnel::console {

namespace {

// Between these two, a terminal that supports synchronized output holds back painting, so a
// half-written frame is not seen.
constexpr std::string_view FULL_SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view FULL_SYNC_END = "\x1b[?2026l";

void close_styles(std::string& out, std::string_view written)
{
    // An SGR reset does not end a hyperlink, so an open one needs its own close.
    if (text_ends_in_open_link(written))
        out += OSC8_CLOSE;
    out += "\x1b[0m";
}

// The bytes of a whole-row write after the cursor move: ESC[2K, the row, the closing of its
// styles.
size_t full_write_size(std::string_view prefix, bool closes)
{
    // Counts the link close whenever styles are closed, so this can exceed the real size slightly.
    // A plain prefix of 80 bytes gives 84.
    return 4 + prefix.size() + (closes ? 4 + OSC8_CLOSE.size() : 0);
}

} // namespace

void fullscreen_pen_close(FullscreenView& v, std::string& out)
{
    if (v.pen.empty())
        return;
    out += "\x1b[m";
    v.pen.clear();
}

void cursor_move_cached(FullscreenView& v, size_t row, uint64_t col)
{
    if (v.cursor_cache == ViewPoint{row, col})
        return;
    std::optional<CursorSpot> from;
    if (v.cursor_cache)
        from = CursorSpot{v.cursor_cache->row, v.cursor_cache->col};
    cursor_move_append(v.out, from, CursorSpot{row, col}, v.columns);
    v.cursor_cache = ViewPoint{row, col};
}

void fullscreen_write_rows(FullscreenView& v, const ScreenFrame& frame)
{
    v.out.clear();
    v.out += FULL_SYNC_BEGIN;
    v.out += v.pending_output;
    v.pending_output.clear();
    // Taken before full_redraw is cleared below: after a wipe the stored rows are no basis for a
    // diff.
    bool had_copy = !v.full_redraw;
    if (v.full_redraw) {
        // Erasing paints with the current background, so the pen is closed first.
        fullscreen_pen_close(v, v.out);
        v.out += "\x1b[H\x1b[2J";
        v.cursor_cache = ViewPoint{0, 0};
        // Emptied, not freed: the next frames write into the same buffers.
        for (std::string& row : v.rows_written)
            row.clear();
        for (std::string& row : v.rows_rest)
            row.clear();
        v.full_redraw = false;
    }
    row_buffers_resize(v.rows_written, v.rows);
    row_buffers_resize(v.rows_rest, v.rows);
    for (size_t r = 0; r < v.rows; ++r) {
        const std::string& row = v.composed_rows[r];
        const std::string& written = v.rows_written[r];
        const std::string& rest = v.rows_rest[r];
        // Compares the row with written + rest without joining them. After a wipe both are empty,
        // so blank rows cost nothing.
        if (row.size() == written.size() + rest.size() && row.starts_with(written) && row.ends_with(rest))
            continue;
        const StyledPrefix fit = styled_prefix_fit(row, v.columns);
        const std::string_view prefix = std::string_view(row).substr(0, fit.length);
        const bool closes = styled_row_needs_close(prefix, fit.escapes_seen);
        // Over a known row only the changed cells go out, unless the whole row is as short.
        bool handled = false;
        if (had_copy) {
            v.diff_bytes.clear();
            // The diff works on a copy of the pen, so a rejected diff leaves the real one
            // untouched.
            v.pen_scratch.assign(v.pen);
            const std::optional<RowChange> change = row_diff(written, prefix, v.diff_scratch, v.diff_bytes, &v.pen_scratch);
            if (change && change->same) {
                handled = true;
            } else if (change && v.diff_bytes.size() < full_write_size(prefix, closes)) {
                cursor_move_cached(v, r, change->column);
                v.out += v.diff_bytes;
                v.pen.swap(v.pen_scratch);
                v.cursor_cache = ViewPoint{r, change->end_column};
                handled = true;
            }
        }
        if (!handled) {
            fullscreen_pen_close(v, v.out);
            cursor_move_cached(v, r, 0);
            v.out += "\x1b[2K";
            v.out += prefix;
            if (closes)
                close_styles(v.out, prefix);
            v.cursor_cache = ViewPoint{r, fit.width};
        }
        row_cache_store(v.rows_written, r, prefix);
        row_cache_store(v.rows_rest, r, std::string_view(row).substr(fit.length));
    }
    // cursor_row counts hidden live lines too: row 10 with 7 hidden and area_rows 1 lands on
    // screen row 4.
    const size_t live_row = frame.cursor_row > v.live_hidden ? frame.cursor_row - v.live_hidden : 0;
    if (v.rows > 0)
        cursor_move_cached(v, std::min<size_t>(v.rows - 1, v.area_rows + live_row), frame.cursor_col);
    // Nothing but the opening mark means nothing changed, so an idle frame stays empty unless the
    // trailer adds something.
    if (v.out.size() == FULL_SYNC_BEGIN.size())
        v.out.clear();
    else
        v.out += FULL_SYNC_END;
    frame_write_trailer(v.out, v.window_title, v.notes_queue, v.raw_queue, v.title_pushed, v.bell_pending);
}

} // namespace quarnel::console
