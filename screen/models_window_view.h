// screen/models_window_view.h: keeps the models window's selections in view as the terminal's
// size changes: its height, the list's or the groups' scroll, the details pane and the chooser.
// UI thread only.
#pragma once

#include <cstdint>

#include "app/models/models_window_layout.h"

namespace quarnel::screen {

// Sets the height for `content_rows` of content within `available_rows` (five rows of frame
// and headings besides) and brings every scroll position to its selection at `width` cells;
// `chooser_rows` is the height the open chooser asks for. Returns the height.
uint64_t models_window_keep_in_view(app::ModelsWindowLayout& window, uint64_t content_rows, uint64_t available_rows,
                                    uint64_t width, uint64_t chooser_rows = 0);

// What the models window's frame is asked to fit, and what it chose.
struct ModelsFrameAsk {
    uint64_t width = 80;          // the terminal's
    uint64_t rows_available = 24; // below the lines the frame already holds
    bool key_entry = false;       // a key is being entered
    bool form_open = false;
    bool second_pane = true;      // the current view allows a second pane
    uint64_t view_height = 0;     // what the current view asks for
    uint64_t left_height = 0;     // the left column's height (two columns)
    uint64_t content_height = 0;
    bool full_height = false;
};
struct ModelsFrame {
    bool fits = false; // else the one-line notice is drawn
    bool wide = false; // 90 columns and more: 16 columns are left aside
    uint64_t usable = 0;
    uint64_t left = 0;  // the single column's width when `right` is 0
    uint64_t right = 0;
    uint64_t rows = 0;
};
// The window's size and columns: at least 32 columns and 9 rows; two columns from 77 usable
// cells (a left one of two fifths, held between 30 and 50) unless a key or a narrow form is
// being entered or the view has no second pane.
ModelsFrame models_window_frame(const ModelsFrameAsk& ask);

// Whether a chooser entry matches the typed query (either of its texts, ignoring ASCII case).
bool models_chooser_matches(const std::pair<std::string, std::string>& entry, std::string_view query);

} // namespace quarnel::screen
