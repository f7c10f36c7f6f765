// keys/mouse_select.h: the full-screen view's own mouse selection: a press starts it, a drag
// extends it, a double click takes a word, a triple click a row's text, and the release copies
// the text to the clipboard through the terminal and says how many characters went. UI thread.
#pragma once

#include "console/fullscreen_view.h"
#include "console/input_event.h"

#include <chrono>
#include <cstdint>

namespace quarnel::keys {

struct MouseSelectResult {
    bool consumed = false;
    uint64_t count = 0;     // characters copied by a release, else 0
    bool redraw = false;    // the selection or the message line changed
    bool plain_click = false; // press and release on one cell: the pending click is set
};

// `held`: another part holds the mouse (the three mouse kinds are then only consumed).
MouseSelectResult mouse_select(bool held, console::FullscreenView& view, const console::KeyEvent& key,
                               std::chrono::steady_clock::time_point now);

} // namespace quarnel::keys
