/*
 * Composes the full-screen view as one styled text per screen row. A draw derives the geometry
 * first, because the history's width and viewport and the size of composed_rows depend on it, then
 * takes in new history lines and refreshes stale find matches. The layers follow from back to
 * front: history, overlay, live rows, side panel, highlights, top row. fullscreen_write_rows then
 * turns the rows into bytes in `out`. The setters only store state, so a change shows with the
 * next draw.
 */
#include "console/fullscreen_view.h"

#include "console/escape_bytes.h"
#include "console/fold.h"
#include "console/fullscreen_find.h"
#include "console/row_buffers.h"
#include "console/width.h"

#include <algorithm>

namespace quarnel::console {

namespace {

constexpr uint16_t PANEL_MIN_COLUMNS = 120;

void set_geometry(FullscreenView& v, const ScreenFrame& frame)
{
    // With a panel 40 wide, 120 columns leave 80 for the history, while at 119 the panel is not
    // shown. The last condition keeps the unsigned subtraction from reaching zero or wrapping.
    if (v.columns >= PANEL_MIN_COLUMNS && v.panel_line_count != 0 && v.panel_width < v.columns)
        v.history_width = v.columns - v.panel_width;
    else
        v.history_width = v.columns;
    history_set_width(v.history, v.history_width);
    // Unless the live lines may fill the screen, one row stays with the history: with 24 rows and
    // 30 live lines, 23 are shown, area_rows is 1 and live_hidden is 7.
    const size_t live_cap = frame.live_fills_screen ? v.rows : std::max<size_t>(v.rows > 0 ? v.rows - 1 : 0, 1);
    const size_t live_shown = std::min(live_cap, frame.live_lines.size());
    v.area_rows = v.rows > live_shown ? v.rows - live_shown : 0;
    v.live_hidden = frame.live_lines.size() - live_shown;
    v.history.viewport_rows = v.area_rows;
    v.overlay_rows = std::min(v.area_rows, frame.overlay_lines.size());
    v.overlay_column = frame.overlay_column;
    row_buffers_resize(v.composed_rows, v.rows);
}

// Fills the area from the bottom, so a short transcript leaves blank rows above it: 10 shown rows
// in an area of 23 start at row 13.
void compose_history(FullscreenView& v)
{
    const HistoryTop top = history_locate_top(v.history, v.area_rows);
    const size_t blank = v.area_rows - size_t(top.shown);
    for (size_t r = 0; r < blank; ++r)
        v.composed_rows[r].clear();
    size_t r = blank;
    uint64_t skip = top.skipped_rows;
    const size_t lines = history_line_count(v.history);
    for (size_t line = top.first_line; r < v.area_rows && line < lines; ++line) {
        for (std::string& row : fold_line_rows(history_line(v.history, line), v.history.wrap_width)) {
            // The window may begin inside a folded line: with skipped_rows 2, a line of five rows
            // gives only its last three.
            if (skip > 0) {
                --skip;
                continue;
            }
            if (r >= v.area_rows)
                break;
            v.composed_rows[r++] = std::move(row);
        }
    }
    // composed_rows is reused between frames, so a row left unfilled would still hold the last
    // frame's text.
    for (; r < v.area_rows; ++r)
        v.composed_rows[r].clear();
}

void compose_overlay(FullscreenView& v, const ScreenFrame& frame)
{
    const size_t count = frame.overlay_lines.size();
    for (size_t i = 0; i < v.overlay_rows; ++i) {
        // The overlay covers the bottom of the area and loses its first lines when it is too tall:
        // of 12 lines in 10 rows, the last 10 show.
        std::string& row = v.composed_rows[v.area_rows - v.overlay_rows + i];
        line_fit_pad_append(row, frame.overlay_column, frame.overlay_lines[count - v.overlay_rows + i]);
    }
}

void compose_panel(FullscreenView& v)
{
    v.panel_offsets.assign(v.rows, 0);
    for (size_t r = 0; r < v.rows; ++r) {
        std::string& row = v.composed_rows[r];
        if (v.history_width >= v.columns) {
            v.panel_offsets[r] = row.size();
            continue;
        }
        // Padding goes by display width, since escapes and multibyte characters make the byte
        // count useless for lining up the separator.
        const uint64_t width = styled_text_width(row);
        if (width < v.history_width)
            row.append(size_t(v.history_width - width), ' ');
        v.panel_offsets[r] = row.size();
        row += v.panel_separator;
        if (r < v.panel_lines.size())
            row += v.panel_lines[r];
    }
}

// Highlights of the history area's rows: find first, then the selection.
void compose_highlights(FullscreenView& v)
{
    if (v.find_state != FindState::Off && !v.find_needle.empty()) {
        // Rows of the current match's line show it in bold reverse video.
        const HistoryTop top = history_locate_top(v.history, v.area_rows);
        const size_t blank = v.area_rows - size_t(top.shown);
        // Matches are line indices, so all visible rows of one folded line count as current.
        // Without matches this is empty and equals no line.
        const std::optional<size_t> current_line =
            v.find_matches.empty() ? std::nullopt : std::optional(v.find_matches[v.find_current]);
        size_t line = top.first_line;
        uint64_t row_in_line = top.skipped_rows;
        for (size_t r = blank; r < v.area_rows && line < v.history.row_counts.size(); ++r) {
            find_highlight_row(v.composed_rows[r], v.find_needle, v.history_width, current_line == line);
            if (++row_in_line >= v.history.row_counts[line]) {
                ++line;
                row_in_line = 0;
            }
        }
    }
    if (v.selection_active)
        selection_highlight_rows(v);
}

// The badge on the top row: its text and style.
void compose_top_row(FullscreenView& v)
{
    if (v.rows == 0)
        return;
    std::string& row = v.composed_rows[0];
    // The find bar replaces the whole row, panel part included, and takes precedence over header
    // and badge.
    if (v.find_state != FindState::Off) {
        const StyledPrefix fit = styled_prefix_fit(v.find_bar, v.columns);
        row.assign(v.find_bar, 0, fit.length);
        row += "\x1b[0m";
        return;
    }
    std::string text, style;
    if (!v.status_text.empty()) {
        text = v.status_text;
    } else if (!v.flash_text.empty()) {
        text = v.flash_text;
        style = v.flash_style;
    } else if (v.history.scroll_offset != 0 && v.area_rows > 0) {
        // The mark tells where the transcript is scrolled to; a window that fills the screen
        // hides the transcript, and its own top border is in that row.
        text = fullscreen_scroll_badge(v);
        style = "\x1b[2m";
    }
    const bool header = !v.header_text.empty();
    if (header) {
        const StyledPrefix fit = styled_prefix_fit(v.header_text, v.columns);
        row.assign(v.header_text, 0, fit.length);
        row += "\x1b[0m";
    }
    if (text.empty())
        return;
    // The badge has a blank on each side and ends at the area's right edge: a text 8 wide takes 10
    // columns, so in 80 columns the row is cut or padded to 70. A badge that would leave no column
    // for the row is dropped.
    const uint64_t badge = styled_text_width(text) + 2;
    const bool full_area = header || v.history_width == v.columns;
    const uint64_t area = full_area ? v.columns : v.history_width;
    if (badge >= area)
        return;
    const std::string panel_part = full_area ? std::string() : row.substr(std::min(v.panel_offsets[0], row.size()));
    std::string kept = full_area ? row : row.substr(0, std::min(v.panel_offsets[0], row.size()));
    const StyledPrefix fit = styled_prefix_fit(kept, area - badge);
    kept.resize(fit.length);
    // The cut may have removed the escape that ended a style, which would then run on into the
    // padding.
    if (kept.find(ESC) != std::string::npos)
        kept += "\x1b[0m";
    kept.append(size_t(area - badge - fit.width), ' ');
    kept += style;
    kept += "\x1b[7m ";
    kept += text;
    kept += " \x1b[27m";
    if (!style.empty() || !full_area)
        kept += "\x1b[0m";
    if (!full_area) {
        // The part before the panel now has another byte length, so the panel's offset must move
        // with it.
        v.panel_offsets[0] = kept.size();
        kept += panel_part;
    }
    row = std::move(kept);
}

} // namespace

FullscreenView fullscreen_view_create(uint16_t columns, uint16_t rows)
{
    FullscreenView v;
    v.columns = columns;
    v.rows = rows;
    v.history_width = columns;
    v.out.reserve(16384);
    history_set_width(v.history, columns);
    return v;
}

// The percentage is the share of the scroll range still above the window: 200 rows in a viewport
// of 50 can scroll by 150, so offset 30 gives 120 * 100 / 150 = 80. Offset 0 gives 100, and an
// offset past the range gives 0 instead of wrapping.
std::string fullscreen_scroll_badge(const FullscreenView& v)
{
    const uint64_t r = v.history.total_rows, viewport = v.area_rows, s = v.history.scroll_offset;
    uint64_t percent = 100;
    if (r > viewport) {
        const uint64_t below = r - viewport > s ? r - viewport - s : 0;
        percent = below * 100 / (r - viewport);
    }
    return "\xe2\x86\x91" + std::to_string(s) + " \xc2\xb7 " + std::to_string(percent) + "%";
}

// The returned view points into `out`, which the next draw overwrites, so the bytes must be used
// before then.
std::string_view fullscreen_view_draw(FullscreenView& v, const ScreenFrame& frame)
{
    set_geometry(v, frame);
    if (frame.history_source) {
        for (size_t j = 0; j < frame.history_lines.size(); ++j)
            history_push_borrowed(v.history, *frame.history_source, frame.history_source_first + j);
    } else {
        for (const std::string& line : frame.history_lines)
            history_push_line(v.history, line);
    }
    // This has to follow the pushes, which can change the history. The current index is clamped
    // before compose_highlights uses it to index the matches.
    if (v.find_state != FindState::Off && v.find_matches_generation != v.history.generation) {
        find_matches_compute(v);
        if (v.find_current >= v.find_matches.size())
            v.find_current = v.find_matches.empty() ? 0 : v.find_matches.size() - 1;
        find_bar_build(v);
    }
    compose_history(v);
    compose_overlay(v, frame);
    const size_t live_shown = v.rows - v.area_rows;
    for (size_t i = 0; i < live_shown; ++i)
        v.composed_rows[v.area_rows + i] = frame.live_lines[v.live_hidden + i];
    compose_panel(v);
    compose_highlights(v);
    compose_top_row(v);
    fullscreen_write_rows(v, frame);
    return v.out;
}

void fullscreen_set_flash(FullscreenView& v, std::string_view text, std::string_view style)
{
    if (text == v.flash_text && style == v.flash_style)
        return;
    v.flash_text = text;
    v.flash_style = style;
}

void fullscreen_set_panel(FullscreenView& v, const std::vector<std::string>& lines, std::string_view style,
                          uint64_t width)
{
    // An unchanged panel returns here, so panel_generation moves only when the content, style or
    // width differs.
    if (width == v.panel_width && style == v.panel_style && lines == v.panel_lines)
        return;
    if (style != v.panel_style) {
        v.panel_style = style;
        v.panel_separator = style.empty() ? std::string(" \xe2\x94\x82 ")
                                          : "\x1b[0m " + std::string(style) + "\xe2\x94\x82\x1b[0m ";
    }
    v.panel_lines = lines;
    v.panel_widths.clear();
    for (const std::string& line : lines)
        v.panel_widths.push_back(styled_text_width(line));
    v.panel_width = width;
    v.panel_line_count = width == 0 ? 0 : lines.size();
    v.panel_generation += 1;
}

void fullscreen_resize(FullscreenView& v, uint16_t columns, uint16_t rows)
{
    v.columns = columns;
    v.rows = rows;
    v.full_redraw = true;
}

// Drops the pen without writing a reset. If the terminal still needs one, fullscreen_pen_close
// must run first, because afterwards it finds an empty pen and writes nothing.
void fullscreen_release(FullscreenView& v)
{
    v.pen.clear();
    v.rows_written.clear();
    v.rows_rest.clear();
    v.cursor_cache.reset();
    v.full_redraw = true;
}

} // namespace quarnel::console
