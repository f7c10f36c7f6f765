// console/escape_bytes.h: the control bytes that terminal sequences are built from, and a byte of
// text read as unsigned; constants, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::console {

inline constexpr char ESC = '\x1b';
inline constexpr char BEL = '\x07';
// Ends an OSC 8 link.
inline constexpr std::string_view OSC8_CLOSE = "\x1b]8;;\x1b\\";

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

} // namespace quarnel::console
