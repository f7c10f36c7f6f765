// app/sheet_state.h: the text viewer window (a sheet): its document, the cached wrapped row counts
// of its entries and its view. The key handlers move the view; the drawer lays it out. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::app {

inline constexpr uint8_t SHEET_VIEW_KIND_ROLE_TEMPLATES = 0;
inline constexpr uint8_t SHEET_VIEW_KIND_KEYS_TABLE = 3;
inline constexpr uint8_t SHEET_VIEW_KIND_TRANSCRIPT = 10;
inline constexpr uint8_t SHEET_VIEW_KIND_NEXT_STEP = 15;
inline constexpr uint8_t SHEET_VIEW_KIND_WHOLE_QUESTION = 16;
inline constexpr uint8_t SHEET_VIEW_KIND_SUBAGENTS = 19;
inline constexpr uint8_t SHEET_VIEW_KIND_JOB_OUTPUT = 20;
inline constexpr uint8_t SHEET_VIEW_KIND_REPOSITORY_FILE = 21;
inline constexpr uint8_t SHEET_VIEW_KIND_LINEAR_ISSUE = 26;
inline constexpr uint8_t SHEET_VIEW_KIND_NONE = 28;

// One logical line of a sheet and the theme role (index into the 25 roles) it is drawn in.
struct SheetEntry {
    std::string text;
    uint8_t role = 0;
};

struct SheetState {
    bool open = false;
    uint8_t kind = SHEET_VIEW_KIND_NONE;
    std::string title;
    std::string key_line;
    std::vector<SheetEntry> entries;
    // Wrapped rows of the first row_counts.size() entries, made for counted_width.
    std::vector<uint64_t> row_counts;
    uint64_t counted_width = 0;
    // The view, written by the drawer each frame.
    uint64_t first_row = 0;
    uint64_t view_width = 0;
    uint64_t total_rows = 0;
    uint64_t height = 0;
    uint64_t body_rows = 0;
    // One-shot requests, cleared when the drawer reads them.
    bool show_selected = false;
    size_t selected_entry = 0;
    bool follow_end = false;
    bool go_to_find = false;
    std::string find_text;
    bool find_highlight_off = false;
};

} // namespace quarnel::app
