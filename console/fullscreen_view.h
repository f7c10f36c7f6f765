// console/fullscreen_view.h: the full-screen view on the alternate screen: the transcript kept in
// its own history, the scrolled part of it above the live rows, a side panel on wide terminals,
// a one-row badge or find bar on top; composed row by row each frame and written as only the
// rows (or row tails) that changed. Owned by the UI thread.
#pragma once

#include "console/history_store.h"
#include "console/inline_writer.h"
#include "console/row_diff.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

enum class FindState : uint8_t { Off = 0, Typing = 1, Browsing = 2 };

// A screen position: row of the screen (the history area's rows come first) and display column.
struct ViewPoint {
    size_t row = 0;
    uint64_t col = 0;
    bool operator==(const ViewPoint&) const = default;
};

struct FullscreenView {
    HistoryStore history;

    // Geometry: the console size and the side panel; the rest is derived each frame.
    uint16_t columns = 80;
    uint16_t rows = 24;
    uint64_t panel_width = 0;
    size_t panel_line_count = 0;
    uint64_t history_width = 80;
    size_t area_rows = 0;
    size_t live_hidden = 0;
    size_t overlay_rows = 0;
    uint64_t overlay_column = 0;

    // One composed text per screen row, reused between frames.
    std::vector<std::string> composed_rows;

    // What each terminal row shows: the composed row cut to `columns`, and the bytes beyond it.
    std::vector<std::string> rows_written;
    std::vector<std::string> rows_rest;
    // Where each composed row's side-panel part begins (its length when there is none).
    std::vector<size_t> panel_offsets;
    // A changed row's cells compared with what the terminal shows, and the bytes of the change.
    RowDiffScratch diff_scratch;
    std::string diff_bytes;
    std::optional<ViewPoint> cursor_cache;
    // The SGR state the terminal holds after the last frame (empty: the default), left set
    // from the last changed cell so that the next character in that style needs none; and
    // the state a change being weighed would leave.
    std::string pen;
    std::string pen_scratch;

    std::string out;
    // Written first in the next frame (the clipboard sequence of a copy).
    std::string pending_output;
    std::string raw_queue;
    std::string notes_queue;
    std::string window_title;
    bool title_pushed = false;
    bool bell_pending = false;

    // Side panel.
    std::vector<std::string> panel_lines;
    std::vector<uint64_t> panel_widths;
    std::string panel_style;
    std::string panel_separator = " \xe2\x94\x82 ";
    uint64_t panel_generation = 0;

    // Texts over the top row.
    std::string status_text;
    std::string flash_text;
    std::string flash_style;
    std::string header_text;

    bool full_redraw = true;
    std::optional<std::chrono::steady_clock::time_point> last_write;

    // Find.
    FindState find_state = FindState::Off;
    std::string find_query;
    std::string find_needle;
    std::vector<size_t> find_matches;
    size_t find_current = 0;
    uint64_t find_matches_generation = 0;
    uint64_t find_generation = 0;
    std::string find_bar;

    // Selection.
    bool selection_active = false;
    ViewPoint selection_anchor;
    ViewPoint selection_head;
    std::string copy_text;
    // Made by a double or triple click: a release keeps it as it is.
    bool selection_snapped = false;
    // A drag moved the selection's end since the press.
    bool selection_dragged = false;
    // The rows above the input box (0: not known, the history area's rows count).
    size_t transcript_rows = 0;
    // The last press, for counting double and triple clicks.
    bool press_recorded = false;
    ViewPoint press_at;
    std::chrono::steady_clock::time_point press_time;
    uint8_t press_count = 0;
    // The flash line shows the copy message (any other key drops it).
    bool copy_message_shown = false;

    // The pending plain click and what the last one found.
    bool click_pending = false;
    uint16_t click_row = 0;
    uint16_t click_col = 0;
    std::string link_text;
};

FullscreenView fullscreen_view_create(uint16_t columns, uint16_t rows);

// Takes the frame's new history lines, composes every row and gives the bytes to write (empty
// when nothing changed and nothing is queued).
std::string_view fullscreen_view_draw(FullscreenView& view, const ScreenFrame& frame);

// Stores the flash notice and its SGR style.
void fullscreen_set_flash(FullscreenView& view, std::string_view text, std::string_view style);
// Stores the side panel: its lines, the separator's style and its width (0: no panel).
void fullscreen_set_panel(FullscreenView& view, const std::vector<std::string>& lines, std::string_view style,
                          uint64_t width);
// A new console size; the next draw repaints everything.
void fullscreen_resize(FullscreenView& view, uint16_t columns, uint16_t rows);
// Forgets what the terminal shows (it was handed to another program); the next draw repaints.
void fullscreen_release(FullscreenView& view);
// Appends the reset of the SGR state a frame left set, when it left one: before the screen is
// handed away or left, and before bytes that paint with the current background.
void fullscreen_pen_close(FullscreenView& view, std::string& out);

// The scroll position badge: "↑" offset " · " percent "%".
std::string fullscreen_scroll_badge(const FullscreenView& view);

// Writes the composed rows into `out`: of each row that differs from what the terminal shows,
// only the run of changed cells (the whole row after a full redraw, or when that is as short);
// then the cursor and the trailer.
void fullscreen_write_rows(FullscreenView& view, const ScreenFrame& frame);

// Moves the cursor to (row, col) unless it is known to be there already: by the shortest of the
// relative moves from where it is known to stand and the absolute position.
void cursor_move_cached(FullscreenView& view, size_t row, uint64_t col);

} // namespace quarnel::console
