// json/skip_walk.h: the skipper's walk through a container 64 bytes a step; internal, any thread.
//
// Skipping byte by byte costs a dispatch per token, yet most of a record is strings, brackets,
// separators, white space and plain integers, which cannot be malformed on their own. The walk
// tells all of these for a whole block at once: strings from the quotes no backslash escapes,
// brackets outside strings counted. Whatever else it meets (a literal, a sign, a fraction, a stray
// byte, a depth near the bound, the text's end) it hands back to the byte-wise skipper at the start
// of a token before it, so every error is still found, and placed, by that one code.
#pragma once

#include "json/scan.h"

#include <bit>
#include <cstdint>

namespace quarnel::json {

// json_skip_value walks in one of three forms: none (ScanForm::Bytes, byte by byte only), or
// 64-byte blocks read in four 16-byte loads (Sse2) or in two 32-byte ones (Avx2). It takes the
// widest the processor runs within scan_form_limit.

#if QUARNEL_JSON_SCAN_SSE2
namespace scan {

// The bytes of a block, or of a part of one, by what they are to the walk (bit j for byte j).
template <class Word>
struct SkipFlags {
    Word quotes;
    Word backslashes;
    Word opens;  // '[' and '{'
    Word closes; // ']' and '}'
    Word stops;  // where a token ends: white space, separators, brackets, quotes
    Word plain;  // what the walk passes outside strings: the stops and digits
};

// Two parts of a block as one: `high`'s bytes follow `low`'s `width` bytes.
template <class Word, class Part>
inline SkipFlags<Word> skip_flags_join(SkipFlags<Part> low, SkipFlags<Part> high, unsigned width)
{
    const auto join = [width](Part a, Part b) { return static_cast<Word>(a) | static_cast<Word>(b) << width; };
    return {join(low.quotes, high.quotes), join(low.backslashes, high.backslashes), join(low.opens, high.opens),
            join(low.closes, high.closes), join(low.stops, high.stops),             join(low.plain, high.plain)};
}

// The two forms below classify the same way, each in its own width: '[' and ']' differ from '{' and
// '}' in bit 5 only, and the digits are told by signed compares (bytes from 0x80 on fall below '0').
[[gnu::always_inline]] inline SkipFlags<uint32_t> skip_flags16(__m128i v)
{
    const auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto mask = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
    const __m128i quotes = is('"'), folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i opens = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), closes = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
    const __m128i space = _mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(is('\r'), is('\t')));
    const __m128i stops = _mm_or_si128(_mm_or_si128(quotes, _mm_or_si128(opens, closes)), _mm_or_si128(_mm_or_si128(is(','), is(':')), space));
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    return {mask(quotes), mask(is('\\')), mask(opens), mask(closes), mask(stops), mask(_mm_or_si128(stops, digits))};
}

[[gnu::always_inline]] inline SkipFlags<uint64_t> skip_flags_sse2(const char* p)
{
    const SkipFlags<uint32_t> low = skip_flags_join<uint32_t>(skip_flags16(load16(p)), skip_flags16(load16(p + 16)), 16);
    const SkipFlags<uint32_t> high = skip_flags_join<uint32_t>(skip_flags16(load16(p + 32)), skip_flags16(load16(p + 48)), 16);
    return skip_flags_join<uint64_t>(low, high, 32);
}

#if QUARNEL_JSON_SCAN_AVX2
__attribute__((target("avx2"))) inline SkipFlags<uint32_t> skip_flags32(const char* p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto is = [v](char c) __attribute__((target("avx2"))) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); };
    const auto mask = [](__m256i m) __attribute__((target("avx2"))) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); };
    const __m256i quotes = is('"'), folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i opens = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')), closes = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'));
    const __m256i space = _mm256_or_si256(_mm256_or_si256(is(' '), is('\n')), _mm256_or_si256(is('\r'), is('\t')));
    const __m256i stops =
        _mm256_or_si256(_mm256_or_si256(quotes, _mm256_or_si256(opens, closes)), _mm256_or_si256(_mm256_or_si256(is(','), is(':')), space));
    const __m256i digits = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)), _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
    return {mask(quotes), mask(is('\\')), mask(opens), mask(closes), mask(stops), mask(_mm256_or_si256(stops, digits))};
}

__attribute__((target("avx2"))) inline SkipFlags<uint64_t> skip_flags_avx2(const char* p)
{
    return skip_flags_join<uint64_t>(skip_flags32(p), skip_flags32(p + 32), 32);
}
#endif

// Bit j set when an odd number of bits 0..j are: the bytes from an opening quote up to, not
// including, its closing one.
inline uint64_t prefix_xor(uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// Where the walk leaves the skipper: in, a token's start (depth at least 1, in a text of 64 bytes
// or more); out, where the byte-wise steps go on and the depth there (0: the value ended just
// before `i`), and the place before which the walk is not worth taking again.
struct WalkPlace {
    size_t i;
    uint32_t depth;
    size_t walk_again_from;
};

// True when the value ended within the walk. Stops at the first byte outside a string that is not
// plain, handing back the start of its token (just past the last stop before it); at the last
// bracket the depth bound allows, handed back on it; at the text's end, handed back as at a byte
// not plain. The last block is read again from the text's end, its bytes already seen shifted out.
template <class Flags, class Count>
[[gnu::always_inline]] inline bool skip_walk(const char* data, size_t n, WalkPlace& place, Flags flags_of, Count count_bits)
{
    uint32_t depth = place.depth;
    size_t token_start = place.i;
    uint64_t escape_carry = 0, in_string = 0; // in_string: all ones when a block starts inside a string
    for (size_t b = place.i; b < n; b += 64) {
        SkipFlags<uint64_t> f;
        uint64_t valid = ~uint64_t{0};
        if (b + 64 <= n) {
            f = flags_of(data + b);
        } else {
            f = flags_of(data + n - 64);
            const unsigned seen = static_cast<unsigned>(b - (n - 64));
            f = {f.quotes >> seen, f.backslashes >> seen, f.opens >> seen, f.closes >> seen, f.stops >> seen, f.plain >> seen};
            valid >>= seen;
        }
        // Bytes a backslash escapes count only inside strings; outside, a backslash is not plain
        // and the walk stops before what it would have changed.
        const uint64_t strings = prefix_xor(f.quotes & ~escaped_bytes(f.backslashes, escape_carry)) ^ in_string;
        in_string = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
        const uint64_t outside = ~strings & valid;
        const uint64_t stray = outside & ~f.plain;
        const uint64_t before = stray != 0 ? (stray & (~stray + 1)) - 1 : valid;
        const uint64_t opens = f.opens & outside & before, closes = f.closes & outside & before;
        // No branch on whether the block holds brackets at all: that answer is as good as random.
        const unsigned up = count_bits(opens), down = count_bits(closes);
        if (depth > down && depth + up <= JSON_MAX_DEPTH) [[likely]] {
            depth = depth + up - down;
        } else { // the value may end, or the bound be passed, in this block: bracket by bracket
            for (uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
                const unsigned at = static_cast<unsigned>(std::countr_zero(brackets));
                if ((opens >> at & 1) == 0) {
                    if (--depth == 0) {
                        place = {b + at + 1, 0, n};
                        return true;
                    }
                } else if (depth == JSON_MAX_DEPTH) {
                    place = {b + at, depth, n};
                    return false;
                } else {
                    ++depth;
                }
            }
        }
        const uint64_t ends = f.stops & outside & before;
        token_start = ends != 0 ? b + 64 - static_cast<size_t>(std::countl_zero(ends)) : token_start;
        if (stray != 0) [[unlikely]] {
            place = {token_start, depth, b + static_cast<size_t>(std::countr_zero(stray)) + 1};
            return false;
        }
    }
    place = {token_start, depth, n};
    return false;
}

// Bits set in a word, by halves: the baseline processor has no instruction for it, and the C
// library's helper is a call.
inline unsigned count_bits_sse2(uint64_t bits)
{
    bits -= bits >> 1 & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + (bits >> 2 & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>(bits * 0x0101010101010101u >> 56);
}

inline bool skip_walk_sse2(const char* data, size_t n, WalkPlace& place)
{
    return skip_walk(data, n, place, skip_flags_sse2, count_bits_sse2);
}

#if QUARNEL_JSON_SCAN_AVX2
__attribute__((target("avx2"))) inline bool skip_walk_avx2(const char* data, size_t n, WalkPlace& place)
{
    // Every processor that runs AVX2 counts bits in one instruction.
    return skip_walk(data, n, place, skip_flags_avx2, [](uint64_t bits) __attribute__((target("avx2,popcnt"))) {
        return static_cast<unsigned>(std::popcount(bits));
    });
}
#endif

} // namespace scan
#endif

} // namespace quarnel::json
