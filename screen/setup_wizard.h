// screen/setup_wizard.h: the set-up wizard's box for one frame: the "setup" border, the page's
// title, the part of its rows the layout left in view, the selected row's explanation and the
// page's keys. UI thread only.
#pragma once

#include <cstdint>

#include "app/setup_wizard_state.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// Bits of the flags word the frame hands the drawing.
inline constexpr uint32_t SETUP_FLAG_RUSSIAN = 1u;        // bit 0: texts are shown in Russian
inline constexpr uint32_t SETUP_FLAG_PERMISSION_SHIFT = 8; // bits 8-15: 0 ask, 1 auto, 2 yolo
inline constexpr uint32_t SETUP_FLAG_EFFORT_SHIFT = 16;    // bits 16-23: 0 off ... 5 max

// Appends the box's lines; the page's rows shown are the lines [first_row, first_row +
// list_height) the layout settled. Every text but the language row goes through the message
// tables when bit 0 is set.
void setup_wizard_draw(const app::SetupWizardState& wizard, const WindowRoles& roles, uint64_t width, uint32_t flags,
                       render::FrameLines& lines);

} // namespace quarnel::screen
