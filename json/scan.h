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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARNEL_JSON_SCAN_AVX2 1
#endif

namespace quarnel::json {

struct ReaderAccess {
    static size_t& pos(JsonReader& reader) { return reader.m_pos; }
};

// Which form a block step takes: byte by byte (or eight bytes a word), SSE2 (always there on
// x86-64), or AVX2 (where the processor runs it). The steps take the widest; the tests name each,
// so every form is held to the same answers on any machine that runs it.
enum class ScanForm : uint8_t { Bytes, Sse2, Avx2 };

// The widest form this processor runs.
ScanForm scan_form_widest();

// The widest form the readers may take; the processor's own widest bounds them as well. The
// program leaves it at Avx2; the tests lower it to hold every form to the same answers.
inline ScanForm scan_form_limit = ScanForm::Avx2;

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

// ---- integers ----

// True when all eight bytes of the word are ASCII digits.
inline bool eight_digits(uint64_t word)
{
    return (word & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u
        && ((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u;
}

// The value of eight ASCII digits loaded as a little-endian word: pairs, then fours, then all
// eight combined in three multiplications.
inline uint64_t eight_digits_value(uint64_t word)
{
    word -= 0x3030303030303030u;
    word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFu;
    word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFu;
    return (word * 10000 + (word >> 32)) & 0xFFFFFFFFu;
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

// ---- integers, one block at a time ----

// Bit j set when byte j of the block is an ASCII digit (bytes from 0x80 on compare below '0').
inline uint32_t digit_mask(__m128i block)
{
    const __m128i from_zero = _mm_cmpgt_epi8(block, _mm_set1_epi8('0' - 1));
    const __m128i to_nine = _mm_cmplt_epi8(block, _mm_set1_epi8('9' + 1));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(from_zero, to_nine)));
}

// The value of the `count` (1 to 8) digits at `p`, eight bytes being readable there: the digits
// are moved to the word's top and zeros put before them.
inline uint64_t digits_value(const char* p, unsigned count)
{
    uint64_t word = text::scan::load8(p);
    if (count < 8)
        word = word << (8 * (8 - count)) | 0x3030303030303030u >> (8 * count);
    return eight_digits_value(word);
}

// The run of digits at `p`, 16 bytes being readable there: how many (16 when the block holds
// nothing else) and, for 1 to 15 of them, their value.
struct DigitRun {
    unsigned count;
    uint64_t value;
};

inline DigitRun digit_run16(const char* p)
{
    static constexpr uint64_t POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const unsigned count = static_cast<unsigned>(std::countr_zero(~digit_mask(load16(p))));
    if (count == 0 || count >= 16)
        return {count, 0};
    if (count <= 8)
        return {count, digits_value(p, count)};
    return {count, digits_value(p, 8) * POWERS[count - 8] + digits_value(p + 8, count - 8)};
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

// ---- 32 bytes per step, every escape of a block told at once ----
//
// A block's quotes and backslashes come as two 32-bit flag words; the bytes that runs of
// backslashes escape are found from the backslash flags alone (a run of odd length escapes the
// byte after it), with what the run ending the block before carries in. The closing quote is
// then the first quote not escaped: no step per escape. SSE2 reads a block in two halves; AVX2,
// where the processor has it (asked once, at start-up), in one.

struct BlockFlags {
    uint32_t quotes;
    uint32_t backslashes;
};

inline BlockFlags block_flags_sse2(const char* p)
{
    const __m128i low = load16(p), high = load16(p + 16);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const auto flags = [](__m128i a, __m128i b) {
        return static_cast<uint32_t>(_mm_movemask_epi8(a)) | static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16;
    };
    return {flags(_mm_cmpeq_epi8(low, quote), _mm_cmpeq_epi8(high, quote)),
            flags(_mm_cmpeq_epi8(low, backslash), _mm_cmpeq_epi8(high, backslash))};
}

#if QUARNEL_JSON_SCAN_AVX2
__attribute__((target("avx2"))) inline BlockFlags block_flags_avx2(const char* p)
{
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('"')))),
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\\'))))};
}

using text::scan::HAS_AVX2;
#endif

// The bytes escaped by the backslashes of a block (bit j for byte j); `carry` says whether the
// block's first byte is escaped by the run ending the block before, and becomes the same for the
// next block. Runs starting on even and on odd places are told apart with one addition: the run
// that starts on an even place escapes its odd places, one that starts on an odd place its even
// ones, and the byte after the run when its length is odd. Words of 32 or 64 bits, one per block.
template <class Word>
inline Word escaped_bytes(Word backslashes, Word& carry)
{
    constexpr Word EVEN = static_cast<Word>(0x5555555555555555u);
    backslashes &= ~carry; // an escaped backslash escapes nothing
    const Word follows_backslash = backslashes << 1 | carry;
    const Word odd_starts = backslashes & ~EVEN & ~follows_backslash;
    Word even_starts_ended = 0;
    carry = __builtin_add_overflow(odd_starts, backslashes, &even_starts_ended) ? 1u : 0u;
    return (EVEN ^ (even_starts_ended << 1)) & follows_backslash;
}

// The flags of the 32 bytes from `i` on, for a text of at least 32 bytes: the last block is read
// again from the text's end, the flags of its bytes already looked at shifted out.
template <class Flags>
inline BlockFlags block_flags_at(const char* data, size_t n, size_t i, Flags flags_of)
{
    if (i + 32 <= n)
        return flags_of(data + i);
    BlockFlags flags = flags_of(data + n - 32);
    const unsigned seen = static_cast<unsigned>(i - (n - 32));
    return {flags.quotes >> seen, flags.backslashes >> seen};
}

// `string_end` for a text of at least 32 bytes, a block a step. No branch asks whether a block holds
// an escape: in prose that answer is as good as random, and the escapes of a block cost a few
// instructions either way.
// `carry`: whether the byte at `from` is escaped by a run of backslashes before it.
template <class Flags>
[[gnu::always_inline]] inline size_t string_end_blocks(std::string_view s, size_t from, bool& has_backslash, Flags flags_of,
                                                       uint32_t carry = 0)
{
    const char* const data = s.data();
    const size_t n = s.size();
    uint32_t backslashes_before = 0;
    for (size_t i = from; i < n; i += 32) {
        const BlockFlags flags = i + 32 <= n ? flags_of(data + i) : block_flags_at(data, n, i, flags_of);
        if (const uint32_t closing = flags.quotes & ~escaped_bytes(flags.backslashes, carry); closing != 0) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(closing));
            if ((backslashes_before | (flags.backslashes & ((uint32_t{1} << at) - 1))) != 0)
                has_backslash = true;
            return i + at;
        }
        backslashes_before |= flags.backslashes;
    }
    if (backslashes_before != 0)
        has_backslash = true;
    return n;
}

// Two halves a block.
inline size_t string_end_wide_sse2(std::string_view s, size_t from, bool& has_backslash)
{
    return string_end_blocks(s, from, has_backslash, block_flags_sse2);
}

#if QUARNEL_JSON_SCAN_AVX2
// A block in one load; while 64 bytes are left, two blocks a step, told at once in 64-bit words.
__attribute__((target("avx2"))) inline size_t string_end_avx2(std::string_view s, size_t from, bool& has_backslash)
{
    const char* const data = s.data();
    if (from + 32 <= s.size()) { // a short plain string: its quote comes before any backslash
        const BlockFlags first = block_flags_avx2(data + from);
        if (first.quotes != 0 && (first.backslashes & ((first.quotes & (~first.quotes + 1)) - 1)) == 0)
            return from + static_cast<size_t>(std::countr_zero(first.quotes));
    }
    uint64_t carry = 0, backslashes_before = 0;
    size_t i = from;
    for (; i + 64 <= s.size(); i += 64) {
        const BlockFlags low = block_flags_avx2(data + i), high = block_flags_avx2(data + i + 32);
        const uint64_t quotes = low.quotes | uint64_t{high.quotes} << 32;
        const uint64_t backslashes = low.backslashes | uint64_t{high.backslashes} << 32;
        if (const uint64_t closing = quotes & ~escaped_bytes(backslashes, carry); closing != 0) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(closing));
            if ((backslashes_before | (backslashes & ((uint64_t{1} << at) - 1))) != 0)
                has_backslash = true;
            return i + at;
        }
        backslashes_before |= backslashes;
    }
    if (backslashes_before != 0) // all of them stand before the closing quote, wherever it is
        has_backslash = true;
    return string_end_blocks(s, i, has_backslash, block_flags_avx2, static_cast<uint32_t>(carry));
}
#endif

inline size_t find_backslash(std::string_view s, size_t from) { return find_backslash_sse2(s, from); }
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    if (s.size() < 32)
        return string_end_sse2(s, from, has_backslash);
    // Most strings are short and plain: one 16-byte look settles them.
    if (from + 16 <= s.size())
        if (const uint32_t mask = quote_or_backslash_mask(load16(s.data() + from)); mask != 0) {
            const size_t first = from + static_cast<size_t>(std::countr_zero(mask));
            if (s[first] == '"')
                return first;
        }
#if QUARNEL_JSON_SCAN_AVX2
    if (HAS_AVX2)
        return string_end_avx2(s, from, has_backslash);
#endif
    return string_end_wide_sse2(s, from, has_backslash);
}

#else

inline size_t find_backslash(std::string_view s, size_t from) { return find_backslash_portable(s, from); }
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    return string_end_portable(s, from, has_backslash);
}

#endif

} // namespace scan
} // namespace quarnel::json
