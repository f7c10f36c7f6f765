// json/scan.h: the JSON searches built on text/scan.h, and cursor access, shared by the JSON
// modules; internal, any thread.
//
// The searches look at 16 bytes per step with SSE2 (always there on x86-64); elsewhere they
// fall back to the eight-byte word tests of text/scan.h. Both forms are kept callable, so the
// tests hold them to the same answers.
#pragma once

#include "json/reader.h"
#include "text/scan.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUARNEL_JSON_SCAN_SSE2 1
#endif

namespace quarnel::json {

struct ReaderAccess {
    static size_t& pos(JsonReader& reader) { return reader.m_pos; }
};

namespace scan {

// ---- the portable forms: eight bytes per step ----

// Offset of the first quote or backslash at or after `from`, or the size.
inline size_t find_quote_or_backslash_portable(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t word = text::scan::load8(data + i);
        uint64_t mask = text::scan::match_byte(word, '"') | text::scan::match_byte(word, '\\');
        if (mask)
            return i + text::scan::first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '"' || data[i] == '\\')
            return i;
    return n;
}

// Offset of the first backslash at or after `from`, or the size.
inline size_t find_backslash_portable(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t mask = text::scan::match_byte(text::scan::load8(data + i), '\\');
        if (mask)
            return i + text::scan::first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '\\')
            return i;
    return n;
}

// Offset of the closing quote of a string whose body starts at `from`, a backslash
// skipping the byte after it; the size when the text ends first. Sets `has_backslash`
// when the body holds one.
inline size_t string_end_portable(std::string_view s, size_t from, bool& has_backslash)
{
    size_t i = from;
    for (;;) {
        i = find_quote_or_backslash_portable(s, i);
        if (i >= s.size())
            return s.size();
        if (s[i] == '"')
            return i;
        has_backslash = true;
        i += 2;
    }
}

#if QUARNEL_JSON_SCAN_SSE2

// ---- 16 bytes per step ----
//
// A text of 16 bytes or more is read in whole blocks only: the last step loads the final 16
// bytes again and drops the flags of the bytes already looked at, so nothing past the text's
// end is ever read. Shorter texts go byte by byte.

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit j set when byte j of the block is a quote or a backslash.
inline uint32_t quote_or_backslash_mask(__m128i block)
{
    const __m128i quotes = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(quotes, backslashes)));
}

inline uint32_t backslash_mask(__m128i block)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
}

// The flags of the 16 bytes from `i` on (bit j for byte i + j), for a text of at least 16
// bytes and `i` below its size; bytes past the end are never flagged.
template <class Mask>
inline uint32_t block_mask_at(const char* data, size_t n, size_t i, Mask mask)
{
    if (i + 16 <= n)
        return mask(load16(data + i));
    return mask(load16(data + n - 16)) >> (i - (n - 16));
}

inline size_t find_quote_or_backslash_sse2(std::string_view s, size_t from)
{
    const char* data = s.data();
    const size_t n = s.size();
    if (n < 16)
        return find_quote_or_backslash_portable(s, from);
    for (size_t i = from; i < n; i += 16)
        if (const uint32_t mask = block_mask_at(data, n, i, quote_or_backslash_mask))
            return i + static_cast<size_t>(std::countr_zero(mask));
    return n;
}

inline size_t find_backslash_sse2(std::string_view s, size_t from)
{
    const char* data = s.data();
    const size_t n = s.size();
    if (n < 16)
        return find_backslash_portable(s, from);
    for (size_t i = from; i < n; i += 16)
        if (const uint32_t mask = block_mask_at(data, n, i, backslash_mask))
            return i + static_cast<size_t>(std::countr_zero(mask));
    return n;
}

// One block's flags serve every escape in it: a backslash clears the flag of the byte it
// escapes and the search goes on in the same block, so a text full of escapes is not loaded
// again after each one.
inline size_t string_end_sse2(std::string_view s, size_t from, bool& has_backslash)
{
    const char* data = s.data();
    const size_t n = s.size();
    if (n < 16)
        return string_end_portable(s, from, has_backslash);
    size_t i = from;
    while (i < n) {
        uint32_t mask = block_mask_at(data, n, i, quote_or_backslash_mask);
        size_t next = i + 16;
        while (mask != 0) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(mask));
            if (data[i + at] == '"')
                return i + at;
            has_backslash = true;
            const unsigned past = at + 2; // the escaped byte is passed over
            if (past > 16) {
                next = i + past;
                break;
            }
            mask &= ~((uint32_t{1} << past) - 1);
        }
        i = next;
    }
    return n;
}

inline size_t find_quote_or_backslash(std::string_view s, size_t from) { return find_quote_or_backslash_sse2(s, from); }
inline size_t find_backslash(std::string_view s, size_t from) { return find_backslash_sse2(s, from); }
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    return string_end_sse2(s, from, has_backslash);
}

#else

inline size_t find_quote_or_backslash(std::string_view s, size_t from) { return find_quote_or_backslash_portable(s, from); }
inline size_t find_backslash(std::string_view s, size_t from) { return find_backslash_portable(s, from); }
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    return string_end_portable(s, from, has_backslash);
}

#endif

} // namespace scan
} // namespace quarnel::json
