// text/hex.h: hexadecimal digits, bytes as hex text and back; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::text {

enum class HexCase { lower, upper };

inline constexpr char HEX_DIGITS_LOWER[] = "0123456789abcdef";
inline constexpr char HEX_DIGITS_UPPER[] = "0123456789ABCDEF";

// The digit of a value 0 to 15 (higher bits are ignored). Inline and table-driven: the
// JSON writer's escapes and every byte encoder below sit on it.
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::lower)
{
    return (letters == HexCase::lower ? HEX_DIGITS_LOWER : HEX_DIGITS_UPPER)[value & 15];
}

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when every character is a hexadecimal digit (either case); the empty text is.
constexpr bool hex_digits_only(std::string_view text)
{
    for (const char c : text)
        if (hex_digit_value(c) < 0)
            return false;
    return true;
}

// Appends the two digits of one byte, high half first.
inline void hex_push_byte(std::string& out, uint8_t byte, HexCase letters = HexCase::lower)
{
    const char pair[2] = {hex_digit(byte >> 4u, letters), hex_digit(byte, letters)};
    out.append(pair, 2);
}

// Appends two digits per byte.
inline void hex_append(std::string& out, std::string_view bytes, HexCase letters = HexCase::lower)
{
    out.reserve(out.size() + bytes.size() * 2);
    for (const char c : bytes)
        hex_push_byte(out, static_cast<uint8_t>(c), letters);
}
inline void hex_append(std::string& out, std::span<const uint8_t> bytes, HexCase letters = HexCase::lower)
{
    out.reserve(out.size() + bytes.size() * 2);
    for (const uint8_t b : bytes)
        hex_push_byte(out, b, letters);
}

// The bytes as hex text, two digits per byte.
inline std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::lower)
{
    std::string out;
    hex_append(out, bytes, letters);
    return out;
}
inline std::string hex_encode(std::span<const uint8_t> bytes, HexCase letters = HexCase::lower)
{
    std::string out;
    hex_append(out, bytes, letters);
    return out;
}

// The bytes of a text of digit pairs (either case); nothing for an odd count of digits
// or any other character. The empty text gives no bytes.
inline std::optional<std::string> hex_decode(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit_value(hex[i]);
        const int low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

// A number in hex without leading zeros, padded with zeros to at least `min_digits`
// digits: (0) "0", (0x2065) "2065", (255, 4) "00ff".
std::string hex_number(uint64_t value, size_t min_digits = 1, HexCase letters = HexCase::lower);

} // namespace quarnel::text
