#include "console/escape_bytes.h"
#include "console/fullscreen_view.h"
#include "console/width.h"

#include <algorithm>
#include <charconv>

namespace quarnel::console {

namespace {

constexpr std::string_view FULL_SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view FULL_SYNC_END = "\x1b[?2026l";
constexpr std::string_view LINK_CLOSE = "\x1b]8;;\x1b\\";
// A row is rewritten from its first changed column only when this much of it stays.
constexpr size_t TAIL_MIN_BYTES = 14;
constexpr uint64_t TAIL_MIN_CELLS = 8;
constexpr size_t TAIL_SAME_HEAD = 8;

void append_number(std::string& out, uint64_t n)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void close_styles(std::string& out, std::string_view written)
{
    if (text_ends_in_open_link(written))
        out += LINK_CLOSE;
    out += "\x1b[0m";
}

// The row changed only in its side-panel line: the history part and the separator are the
// bytes written before, and the history part fits its width.
bool panel_only_change(const FullscreenView& v, size_t r, std::string_view row, std::string_view old_row)
{
    if (v.history_width >= v.columns || r >= v.panel_offsets.size() || r >= v.panel_offsets_written.size())
        return false;
    const size_t offset = v.panel_offsets[r];
    const size_t keep = offset + v.panel_separator.size();
    if (offset != v.panel_offsets_written[r] || keep > row.size() || keep > old_row.size())
        return false;
    return row.substr(0, keep) == old_row.substr(0, keep) && styled_text_width(row.substr(0, offset)) <= v.history_width;
}

// No style is left open at the end: the last escape sequence, if any, is a reset.
bool ends_reset(std::string_view text)
{
    size_t last = std::string_view::npos;
    for (size_t i = text.find(ESC); i != std::string_view::npos; i = text.find(ESC, i + escape_extent(text, i, EscapeRule::FinalByte)))
        last = i;
    if (last == std::string_view::npos)
        return true;
    const std::string_view seq = text.substr(last, escape_extent(text, last, EscapeRule::FinalByte));
    return seq == "\x1b[0m" || seq == "\x1b[m";
}

// A row written as a fitting history part plus its panel part, whose panel part is unchanged:
// only the changed stretch of the history part is written (possibly nothing). Answers whether
// the row was handled this way.
bool history_part_write(FullscreenView& v, size_t r, std::string_view row, std::string_view old_row)
{
    if (v.history_width >= v.columns || r >= v.rows_split_written.size() || !v.rows_split_written[r]
        || v.written_history_width != v.history_width || r >= v.panel_offsets.size())
        return false;
    const size_t new_offset = v.panel_offsets[r], old_offset = v.panel_offsets_written[r];
    if (new_offset > row.size() || old_offset > old_row.size() || row.substr(new_offset) != old_row.substr(old_offset))
        return false;
    const std::string_view new_part = row.substr(0, new_offset), old_part = old_row.substr(0, old_offset);
    if (styled_text_width(new_part) > v.history_width)
        return false;
    size_t new_end = new_part.size(), old_end = old_part.size();
    if (ends_reset(new_part) && ends_reset(old_part)) {
        while (new_end > 0 && old_end > 0 && new_part[new_end - 1] == ' ' && old_part[old_end - 1] == ' ') {
            --new_end;
            --old_end;
        }
    }
    const std::string_view changed = new_part.substr(0, new_end);
    const CommonPrefix common = styled_common_prefix(old_part.substr(0, old_end), changed);
    if (common.length < changed.size()) {
        cursor_move_cached(v, r, common.width);
        v.out += "\x1b[0m";
        const std::string_view fresh = changed.substr(common.length);
        v.out += fresh;
        if (!ends_reset(fresh))
            close_styles(v.out, changed);
        v.cursor_cache = ViewPoint{r, styled_text_width(changed)};
    }
    return true;
}

} // namespace

void cursor_move_cached(FullscreenView& v, size_t row, uint64_t col)
{
    if (v.cursor_cache == ViewPoint{row, col})
        return;
    v.out += "\x1b[";
    append_number(v.out, row + 1);
    v.out += ';';
    append_number(v.out, col + 1);
    v.out += 'H';
    v.cursor_cache = ViewPoint{row, col};
}

void fullscreen_write_rows(FullscreenView& v, const ScreenFrame& frame)
{
    v.out.clear();
    v.out += FULL_SYNC_BEGIN;
    v.out += v.pending_output;
    v.pending_output.clear();
    bool had_copy = !v.full_redraw;
    if (v.full_redraw) {
        v.out += "\x1b[H\x1b[2J";
        v.cursor_cache = ViewPoint{0, 0};
        v.rows_written.assign(v.rows, std::string());
        v.rows_rest.assign(v.rows, std::string());
        v.full_redraw = false;
    }
    v.rows_written.resize(v.rows);
    v.rows_rest.resize(v.rows);
    v.panel_offsets_written.resize(v.rows, 0);
    v.rows_split_written.resize(v.rows, false);
    std::string old_row;
    for (size_t r = 0; r < v.rows; ++r) {
        const std::string& row = v.composed_rows[r];
        std::string& written = v.rows_written[r];
        std::string& rest = v.rows_rest[r];
        if (row.size() == written.size() + rest.size() && row.starts_with(written) && row.ends_with(rest))
            continue;
        const StyledPrefix fit = styled_prefix_fit(row, v.columns);
        const std::string_view prefix = std::string_view(row).substr(0, fit.length);
        bool tail_written = false;
        bool cursor_known = false;
        old_row.assign(written);
        old_row += rest;
        if (had_copy && !written.empty() && history_part_write(v, r, row, old_row)) {
            tail_written = true;
            cursor_known = true;
        } else if (had_copy && !written.empty() && panel_only_change(v, r, row, old_row)) {
            // Only the panel line: from its first column, cut to the panel's cells.
            const uint64_t panel_col = v.history_width + 3;
            const std::string_view panel = std::string_view(row).substr(v.panel_offsets[r] + v.panel_separator.size());
            const StyledPrefix cut = styled_prefix_fit(panel, v.columns - panel_col);
            cursor_move_cached(v, r, panel_col);
            v.out += panel.substr(0, cut.length);
            if (cut.escapes_seen)
                close_styles(v.out, panel.substr(0, cut.length));
            if (panel_col + cut.width < v.columns)
                v.out += "\x1b[K";
            tail_written = true;
        } else if (had_copy && written.size() >= TAIL_MIN_BYTES && prefix.size() >= TAIL_MIN_BYTES
            && std::string_view(written).substr(0, TAIL_SAME_HEAD) == prefix.substr(0, TAIL_SAME_HEAD)) {
            const CommonPrefix common = styled_common_prefix(written, prefix);
            if (common.length >= TAIL_MIN_BYTES && common.width >= TAIL_MIN_CELLS && common.width < v.columns) {
                cursor_move_cached(v, r, common.width);
                v.out += "\x1b[0m";
                v.out += prefix.substr(common.length);
                if (fit.escapes_seen)
                    close_styles(v.out, prefix);
                if (fit.width < v.columns)
                    v.out += "\x1b[K";
                tail_written = true;
            }
        }
        if (!tail_written) {
            cursor_move_cached(v, r, 0);
            v.out += "\x1b[2K";
            v.out += prefix;
            if (fit.escapes_seen)
                close_styles(v.out, prefix);
        }
        if (!cursor_known)
            v.cursor_cache = ViewPoint{r, fit.width};
        written.assign(prefix);
        rest.assign(std::string_view(row).substr(fit.length));
        v.panel_offsets_written[r] = r < v.panel_offsets.size() ? v.panel_offsets[r] : row.size();
        v.rows_split_written[r] = v.history_width < v.columns && r < v.panel_offsets.size()
                                  && v.panel_offsets[r] + v.panel_separator.size() <= fit.length
                                  && styled_text_width(std::string_view(row).substr(0, v.panel_offsets[r])) <= v.history_width;
    }
    v.written_history_width = v.history_width;
    const size_t live_row = frame.cursor_row > v.live_hidden ? frame.cursor_row - v.live_hidden : 0;
    if (v.rows > 0)
        cursor_move_cached(v, std::min<size_t>(v.rows - 1, v.area_rows + live_row), frame.cursor_col);
    if (v.out.size() == FULL_SYNC_BEGIN.size())
        v.out.clear();
    else
        v.out += FULL_SYNC_END;
    frame_write_trailer(v.out, v.window_title, v.notes_queue, v.raw_queue, v.title_pushed, v.bell_pending);
}

} // namespace quarnel::console
