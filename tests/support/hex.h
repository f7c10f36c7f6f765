// tests/support/hex.h: bytes as lowercase hex and back, the form test scripts pass exact
// bytes in; thin names over text/hex.h.
#pragma once

#include <string>
#include <string_view>

#include "text/hex.h"

namespace quarnel::test {

inline std::string to_hex(std::string_view bytes) { return text::hex_encode(bytes); }

// Digits in pairs (either case); a last odd digit is dropped, and text that is not hex
// gives no bytes.
inline std::string from_hex(std::string_view hex)
{
    return text::hex_decode(hex.substr(0, hex.size() - hex.size() % 2)).value_or(std::string());
}

} // namespace quarnel::test
