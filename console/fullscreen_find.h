// console/fullscreen_find.h: the full-screen view's find bar, its matching and highlights, the
// selection's highlight and copy text, the clipboard sequence, and what a click lands on. UI
// thread only.
#pragma once

#include "console/fullscreen_view.h"
#include "console/input_event.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

// Opens the find bar with `text` as the query (Browsing when not empty, else Typing).
void find_open(FullscreenView& view, std::string_view text);
// The find bar's keys; true when the key was taken.
bool find_handle_key(FullscreenView& view, const KeyEvent& key, size_t fallback_rows);
enum class FindDirection : uint8_t { Forward, Backward };
void find_step(FullscreenView& view, FindDirection direction, size_t fallback_rows);
void find_close(FullscreenView& view);
void find_query_changed(FullscreenView& view);
void find_bar_build(FullscreenView& view);
void find_matches_compute(FullscreenView& view);

// Rewrites a composed row with the needle's occurrences in reverse video (bold when `current`).
void find_highlight_row(std::string& row, std::string_view needle, uint64_t width, bool current);
// Rewrites a row as its plain text with columns [start, end) in reverse video.
void selection_highlight_row(std::string& row, uint64_t start, uint64_t end);
// The first selectable column of a row (after a "│ " margin), or -1 for a box border row.
int64_t row_selectable_start(std::string_view row, uint64_t limit);
// Appends the plain text of the characters starting in columns [start, end); a zero-width mark
// goes with the character before it.
void row_plain_text_range(std::string_view row, uint64_t start, uint64_t end, std::string& out);
// One character of a row's plain text (escape sequences skipped): code point, column, width.
struct PlainCell {
    char32_t cp = 0;
    uint64_t col = 0;
    unsigned width = 0;
};
// The characters of a row that start before column `limit`, in order.
void row_plain_cells(std::string_view row, uint64_t limit, std::vector<PlainCell>& out);
// Applies the selection's highlight to the history area's composed rows.
void selection_highlight_rows(FullscreenView& view);
// The selected text as last written, rows joined by line feeds, trailing blanks removed.
std::string selection_copy_text(const FullscreenView& view);

// Appends ESC ] 52 ; c ; base64 BEL: the text for the terminal's clipboard.
void osc52_base64(std::string_view text, std::string& out);

// The word around a column of a row; flags: it starts at column 0, it reaches `width`.
struct WordFlags {
    bool at_start = false;
    bool at_edge = false;
};
WordFlags word_at_column(std::string_view row, uint64_t column, uint64_t width, std::string& out);

struct FileReference {
    std::string path;
    uint64_t line = 0;
    bool operator==(const FileReference&) const = default;
};
std::optional<FileReference> file_reference_parse(std::string_view word);

enum class ClickKind : uint8_t { LiveArea = 0, SidePanel = 1, Overlay = 2, Link = 3, File = 4, Nothing = 5 };
struct ClickTarget {
    ClickKind kind = ClickKind::Nothing;
    size_t index = 0;   // LiveArea: live line; SidePanel: screen row; Overlay: overlay row
    uint64_t col = 0;   // LiveArea and Overlay
    uint64_t line = 0;  // File: line number, 0 for none
    bool operator==(const ClickTarget&) const = default;
};
// Consumes the pending click and says what it landed on (`link_text` holds a link or path).
ClickTarget fullscreen_open_link(FullscreenView& view);

} // namespace quarnel::console
