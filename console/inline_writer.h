// console/inline_writer.h: the inline view's frame writer: turns each frame (history lines for
// the scrollback, the live rows redrawn in place, overlay lines painted beside recent history)
// into the bytes that bring the terminal from what it shows to what the frame asks, writing
// only the changed cells of rows whose visible text changed. Owned by the UI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/row_diff.h"

namespace quarnel::console {

// One frame handed to the screen; borrowed for the call. Lines may hold SGR and OSC 8
// sequences and no line feeds, except history lines that span several rows.
struct ScreenFrame {
    std::span<const std::string> history_lines;
    // Where `history_lines` lie: from line `history_source_first` of this vector on. The
    // full-screen view then keeps them by reference instead of copying them; null: a copy.
    const std::vector<std::string>* history_source = nullptr;
    size_t history_source_first = 0;
    std::span<const std::string> live_lines;
    std::span<const std::string> overlay_lines;
    // Where the input cursor goes, counted in the live lines.
    size_t cursor_row = 0;
    uint64_t cursor_col = 0;
    uint64_t overlay_column = 0;
    // Read by the full-screen view only.
    bool live_fills_screen = false;
    // No cursor is shown (a window drew without placing one); the screen behind both views
    // switches the terminal's cursor off and on.
    bool cursor_hidden = false;
};

inline constexpr size_t HISTORY_TAIL_ROWS = 10;

// The most recent history rows above the live area, which overlay lines may borrow.
struct HistoryTail {
    // Entry 9 is the newest single-row history line, entry 0 the oldest.
    std::array<std::string, HISTORY_TAIL_ROWS> recent;
    // Entry i: the overlay line painted into borrowed row i.
    std::array<std::string, HISTORY_TAIL_ROWS> overlay_saved;
    std::string scratch;
    // How many of the newest history lines, without a gap, are single rows that fit the width.
    size_t fit_run = 0;
    // History lines directly above the live area, at most the rows there are above it.
    size_t printed = 0;
    // Rows above the live area that show overlay lines now.
    size_t borrowed = 0;
    uint64_t overlay_column = 0;
    // Forget `fit_run` and `printed` with the next frame (after a resize).
    bool reset = false;
};

struct InlineWriter {
    // Per live row drawn last: the whole line as the frame gave it, and how many of its bytes
    // were written (the prefix that fitted).
    std::vector<std::string> prev_lines;
    std::vector<size_t> prev_fit_lengths;
    std::string out;
    // Written after a frame: bytes the UI queued, and the notes channel's.
    std::string raw_queue;
    std::string notes_queue;
    // The window title to set with the next frame; empty when none.
    std::string title;
    std::optional<std::chrono::steady_clock::time_point> last_write;
    HistoryTail history_tail;
    size_t live_count = 0;
    // Counted from the live area's top row.
    size_t cursor_row = 0;
    uint64_t cursor_col = 0;
    // Rows from the live area's top down that exist (were made by line feeds).
    size_t rows_claimed = 1;
    uint16_t width = 80;
    uint16_t height = 24;
    bool bell_pending = false;
    bool title_pushed = false;
    // The screen no longer matches `prev_lines`: every live row is written next time.
    bool stale = true;
    // Clear the screen and the scrollback with the next frame.
    bool clear_requested = false;
    // After a narrower resize: the rows the terminal's reflow put between the live area's top and
    // the cursor; the next frame goes up there and draws the live area afresh.
    std::optional<size_t> reflowed_rows_above;
    // A changed row's cells compared with what the terminal shows, and the bytes of the change.
    RowDiffScratch diff_scratch;
    std::string diff_bytes;
};

InlineWriter inline_writer_create(uint16_t width, uint16_t height);

// The bytes of one frame (a view of `out`; empty when nothing changed and nothing is queued).
// Nothing is written here: the caller writes the bytes in one write.
std::string_view frame_write(InlineWriter& writer, const ScreenFrame& frame);

// How many rows above the live area the next frame may fill with overlay lines.
size_t writer_borrowable_rows(const InlineWriter& writer);

// The bytes that remove the live area (before handing the terminal to another program, at exit).
std::string_view writer_clear_live(InlineWriter& writer);

// A new terminal size: every live row is written again, and nothing is borrowed until new
// single-row history lines arrive. A narrower terminal has split each live row wider than it
// into several (as terminals reflow their lines), so the next frame starts that much higher.
void writer_resize(InlineWriter& writer, uint16_t cols, uint16_t rows);

// The tail of every frame of both views: the window title (saving the terminal's own once),
// the notes channel's bytes, the queued raw bytes, then the bell unless raw bytes went out.
void frame_write_trailer(std::string& out, std::string& title, std::string& notes_queue, std::string& raw_queue,
                         bool& title_pushed, bool& bell_pending);

// Appends ESC [ n letter; n is left out when it is 1 (the default count of the cursor moves).
void writer_csi(std::string& out, uint64_t n, char letter);

} // namespace quarnel::console
