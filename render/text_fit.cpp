// render/text_fit.cpp: cutting styled text to cells.

#include "render/text_fit.h"

#include "console/width.h"

namespace quarnel::render {

std::string_view text_fit_width(std::string_view text, uint64_t width)
{
    return text.substr(0, console::styled_prefix_fit(text, width).length);
}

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

} // namespace quarnel::render
