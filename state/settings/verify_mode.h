// state/settings/verify_mode.h: the Lean verification mode of the settings and its word; pure,
// any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// The numbers are the stored values of the words; the settings writer relies on them.
enum class LeanVerify : uint8_t { Warn = 0, Retry = 1, Off = 2, Unset = 3 };

// Trims blanks, tabs, CR and LF, then exactly "warn", "retry" or "off"; anything else is Unset.
inline LeanVerify lean_verify_mode_parse(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return LeanVerify::Unset;
    const std::string_view word = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    if (word == "warn")
        return LeanVerify::Warn;
    if (word == "retry")
        return LeanVerify::Retry;
    if (word == "off")
        return LeanVerify::Off;
    return LeanVerify::Unset;
}

} // namespace quarnel::state
