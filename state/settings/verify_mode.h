// state/settings/verify_mode.h: the word of the Lean verification mode; pure, any thread. Inline so
// that the settings reader below this layer can use it without linking the checker.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::lean {

// Trims blanks, tabs, CR and LF, then exactly "warn" 0, "retry" 1, "off" 2; anything else 3.
inline uint8_t lean_verify_mode_parse(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return 3;
    const std::string_view word = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    if (word == "warn")
        return 0;
    if (word == "retry")
        return 1;
    if (word == "off")
        return 2;
    return 3;
}

} // namespace quarnel::lean
