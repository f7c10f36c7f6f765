// app/picker_window_state.h: the state of a titled list of commands to pick one from (the rewind
// points, the ways to fold the history); UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::app {

struct PickerRow {
    std::string label;
    std::string command;
    uint32_t first = 0;
    uint32_t second = 0;
    uint8_t style = 0;
};
// A titled list of commands to pick one from (the rewind points, the ways to fold the history);
// open while it has rows. `selected` is the highlighted row, `first` the first one shown.
struct PickerWindow {
    std::vector<PickerRow> rows;
    std::string prompt;
    bool chosen = false;
    size_t selected = 0;
    size_t first = 0;
};

} // namespace quarnel::app
