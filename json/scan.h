// json/scan.h: word-at-a-time byte searches and cursor access shared by the JSON modules; internal.
#pragma once

#include "json/reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quarnel::json {

struct ReaderAccess {
    static size_t& pos(JsonReader& reader) { return reader.m_pos; }
};

namespace scan {

inline constexpr uint64_t ONES = 0x0101010101010101ull;
inline constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline uint64_t load8(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// High bit set in each byte of `word` equal to `byte`. Bits above the first match
// may be spurious (borrows), so only the first match is exact.
inline uint64_t match_byte(uint64_t word, unsigned char byte)
{
    uint64_t x = word ^ (ONES * byte);
    return (x - ONES) & ~x & HIGHS;
}

// High bit set in each byte below 0x20; bytes with the high bit set never match.
// Exact for the first match only, as above.
inline uint64_t match_control(uint64_t word) { return (word - ONES * 0x20) & ~word & HIGHS; }

// Index of the first flagged byte of a nonzero mask, in memory order.
inline size_t first_flagged(uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(mask)) / 8;
}

// Offset of the first quote or backslash at or after `from`, or the size.
inline size_t find_quote_or_backslash(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t word = load8(data + i);
        uint64_t mask = match_byte(word, '"') | match_byte(word, '\\');
        if (mask)
            return i + first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '"' || data[i] == '\\')
            return i;
    return n;
}

// Offset of the first backslash at or after `from`, or the size.
inline size_t find_backslash(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t mask = match_byte(load8(data + i), '\\');
        if (mask)
            return i + first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '\\')
            return i;
    return n;
}

// Offset of the closing quote of a string whose body starts at `from`, a backslash
// skipping the byte after it; the size when the text ends first. Sets `has_backslash`
// when the body holds one.
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    size_t i = from;
    for (;;) {
        i = find_quote_or_backslash(s, i);
        if (i >= s.size())
            return s.size();
        if (s[i] == '"')
            return i;
        has_backslash = true;
        i += 2;
    }
}

} // namespace scan
} // namespace quarnel::json
