// screen/inquiry_window.h: the question window drawn in the rows the frame leaves it: a tab bar
// with two or more questions, the question with its numbered rows (or the review page), and the
// key line; the layout gives up spacing, then descriptions, then question text to fit. Records
// the tabs and rows it drew for clicks. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "app/inquiry_state.h"
#include "render/frame_lines.h"
#include "app/app_theme.h"

namespace quarnel::screen {

struct InquiryLayout {
    uint64_t max_text_lines = std::numeric_limits<uint64_t>::max();
    uint8_t descriptions = 0; // 0 every option's, 1 the selected option's, 2 none
    uint8_t spacing = 0;      // blank lines between the parts: 0 or 1
};

// Where the frame puts the terminal cursor: a line of the frame and a column.
struct InquiryCursor {
    size_t line = 0;
    uint64_t column = 0;
    bool operator==(const InquiryCursor&) const = default;
};

// Lines the window needs with a layout at an inner width (the terminal width less 2).
uint64_t inquiry_layout_height(const app::Inquiry& inquiry, const InquiryLayout& layout, uint64_t inner_width);

// Appends the window to `lines` (at most `height` lines, `width` the terminal's cells) and
// rebuilds the inquiry's hit rows and scroll.
InquiryCursor inquiry_draw(app::Inquiry& inquiry, const app::Theme& theme, uint64_t width, uint64_t height,
                           render::FrameLines& lines);

// The key line's text for the window as it stands, and the one line of a window too small.
std::string_view inquiry_key_line_text(const app::Inquiry& inquiry, uint64_t width);
std::string_view inquiry_too_small_text(const app::Inquiry& inquiry);

} // namespace quarnel::screen
