// app/setup_wizard_state.h: what the frame needs of the first-run set-up wizard: its step and
// option counts, the selection, and the list's height and scroll settled by the frame. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::app {

struct SetupWizardState {
    uint8_t step = 0; // 0 to 5
    size_t step0_options = 0;
    size_t group_options = 0; // the current choice group's list in step 2
    size_t step4_options = 0;
    size_t selected = 0;
    // Written by the frame.
    uint64_t first_row = 0;
    uint64_t list_height = 0;
    size_t first_line = 0;
    size_t last_line = 0;
    bool drawn = false;
};

} // namespace quarnel::app
