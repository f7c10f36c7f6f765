// render/text_fit.cpp: cutting styled text to cells.

#include "render/text_fit.h"

#include <algorithm>

#include "console/width.h"
#include "text/utf8.h"

namespace quarnel::render {

std::string_view text_fit_width(std::string_view text, uint64_t width)
{
    return text.substr(0, console::styled_prefix_fit(text, width).length);
}

// One cell is held back for the ellipsis: "abcdefg" at width 5 becomes "abcd…" and returns 5. The
// result can be below the width when a wide character does not fit: three two-cell characters at
// width 4 give one of them and the ellipsis, 3 cells.
uint64_t push_text_ellipsized(std::string& out, std::string_view text, uint64_t width)
{
    const uint64_t whole = console::styled_text_width(text);
    if (whole <= width) {
        out += text;
        return whole;
    }
    if (width == 0)
        return 0;
    const console::StyledPrefix prefix = console::styled_prefix_fit(text, width - 1);
    out += text.substr(0, prefix.length);
    out += "\u2026";
    return prefix.width + 1;
}

size_t text_caret_scroll_start(std::string_view text, size_t caret, uint64_t width)
{
    caret = std::min(caret, text.size());
    uint64_t cells = 0;
    size_t start = caret;
    // Walk back from the caret while the characters still fit.
    while (start > 0) {
        // Stepping to the boundary at or before the previous byte lands on the start of the
        // previous character, so the result never splits one.
        const size_t prev = text::utf8_floor_boundary(text, start - 1);
        const text::Utf8Step step = text::utf8_decode_at(text, prev);
        // Bytes that do not decode are measured as a question mark.
        const unsigned w = console::char_display_width(step.valid ? step.code_point : U'?');
        // For "abcdef" with the caret at 6 and width 4, the walk stops at 2.
        if (cells + w > width)
            break;
        cells += w;
        start = prev;
    }
    return start;
}

} // namespace quarnel::render
