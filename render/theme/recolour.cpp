#include "render/theme/recolour.h"

#include <array>

namespace quarnel::render {

namespace {

// The style numbers an escape is compared against, in order: the roles, then the emphasis.
constexpr std::array<size_t, THEME_ROLE_COUNT + 2> RECOLOURED_STYLES = [] {
    std::array<size_t, THEME_ROLE_COUNT + 2> styles{};
    for (size_t i = 0; i < THEME_ROLE_COUNT; ++i)
        styles[i] = i;
    styles[THEME_ROLE_COUNT] = STYLE_EMPHASIS_ADDED;
    styles[THEME_ROLE_COUNT + 1] = STYLE_EMPHASIS_REMOVED;
    return styles;
}();

// The end of the escape that starts at `at` (an ESC "["): through its first final byte
// 0x40..0x7E, or the end of the line.
size_t escape_end(std::string_view line, size_t at)
{
    for (size_t i = at + 2; i < line.size(); ++i)
        if (line[i] >= 0x40 && line[i] <= 0x7E)
            return i + 1;
    return line.size();
}

} // namespace

bool theme_recolor_line(std::string& line, const Theme& from, const Theme& to, std::string& scratch)
{
    if (from.reset.empty() || line.find('\x1b') == std::string::npos)
        return false;
    scratch.clear();
    const std::string_view text = line;
    bool changed = false;
    size_t pos = 0;
    for (;;) {
        const size_t start = text.find("\x1b[", pos);
        if (start == std::string_view::npos) {
            scratch.append(text.substr(pos));
            break;
        }
        scratch.append(text.substr(pos, start - pos));
        const size_t end = escape_end(text, start);
        const std::string_view escape = text.substr(start, end - start);
        std::string_view written = escape;
        for (size_t style : RECOLOURED_STYLES) {
            const std::string& old = from.styles[style];
            if (!old.empty() && old == escape) {
                written = to.styles[style];
                changed = changed || written != escape;
                break;
            }
        }
        scratch.append(written);
        pos = end;
    }
    if (!changed)
        return false;
    line.swap(scratch);
    return true;
}

} // namespace quarnel::render
