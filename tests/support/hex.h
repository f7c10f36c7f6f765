// tests/support/hex.h: bytes as lowercase hex and back, the form test scripts pass exact bytes in.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::test {

inline std::string to_hex(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    return out;
}

// Lowercase digits in pairs; a last odd digit is dropped.
inline std::string from_hex(std::string_view hex)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

} // namespace quarnel::test
