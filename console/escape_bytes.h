// console/escape_bytes.h: the control bytes that terminal sequences are built from, and a byte of
// text read as unsigned; constants, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::console {

inline constexpr char ESC = '\x1b';
inline constexpr char BEL = '\x07';

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

} // namespace quarnel::console
