// app/palette_state.h: the command palette (Ctrl+P): its actions, the filter and the filtered
// view with its selection and scroll. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/input_event.h"

namespace quarnel::app {

// What choosing a row does: run the command, put it and a blank into the prompt (its argument is
// typed next), or press the row's key.
inline constexpr uint8_t PALETTE_RUN_COMMAND = 25;
inline constexpr uint8_t PALETTE_TYPE_COMMAND = 26;
inline constexpr uint8_t PALETTE_PRESS_KEY = 0;

struct PaletteItem {
    std::string name;
    std::string description;
    std::string key; // the key that does the same; may be empty
    uint8_t action = PALETTE_RUN_COMMAND;
    console::KeyEvent press{}; // the key a key row presses
};

struct PaletteState {
    bool open = false;
    // Opened with "/" typed (a question that takes only commands): Esc goes back to the "/".
    bool opened_by_slash = false;
    std::string title;
    std::string filter;
    std::vector<PaletteItem> items;
    std::vector<size_t> filtered; // indices of the matching items
    size_t selected = 0;          // position in `filtered`
    size_t first = 0;             // first shown position (written by the drawer)
    uint64_t visible = 0;         // rows of items (written by the drawer)
    uint64_t height = 0;          // the window's lines, 0 when not drawn (written by the drawer)
    uint64_t longest_name = 0;    // cells of the widest item name
};

} // namespace quarnel::app
