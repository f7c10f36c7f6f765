#include "text/ascii_find.h"

#include "text/ascii.h"
#include "text/scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quarnel::text {

namespace {

// How a place is compared with the word: with ASCII case ignored (the word written in lower
// case), or byte for byte.
enum class Fold : bool { Exact, Ascii };

bool letter(char c) { return c >= 'a' && c <= 'z'; }

// The bit a byte is ORed with before it is compared with the word's byte `c`: a lower-case
// letter's case bit when case is ignored, since only its own two cases give it then.
template <Fold F>
char fold_bit(char c)
{
    return F == Fold::Ascii && letter(c) ? 0x20 : 0;
}

template <Fold F>
bool same_at(std::string_view text, size_t at, std::string_view word)
{
    if constexpr (F == Fold::Ascii)
        return ascii_equal_nocase(text.substr(at, word.size()), word);
    else
        return std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARNEL_ASCII_FIND_AVX2 1

// The search below, 32 places a step, for a text longer than `reach` = 31 + the word's length - 1.
// Written without lambdas, so that every step is compiled for AVX2.
template <Fold F>
__attribute__((target("avx2"))) size_t find_avx2(std::string_view text, std::string_view word, size_t from)
{
    const size_t n = text.size();
    const size_t w = word.size();
    const size_t reach = 31 + (w - 1);
    const char first = word.front(), final = word.back();
    const __m256i fold0 = _mm256_set1_epi8(fold_bit<F>(first)), want0 = _mm256_set1_epi8(first);
    const __m256i fold1 = _mm256_set1_epi8(fold_bit<F>(final)), want1 = _mm256_set1_epi8(final);
    const char* data = text.data();
    size_t i = from;
    for (bool last_step = false;; i += 32) {
        if (i + reach >= n) {
            if (i > n - w)
                return std::string_view::npos;
            last_step = true;
        }
        // The text's last full step again, without the places already looked at.
        const size_t at = last_step ? n - 1 - reach : i;
        __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + w - 1));
        if constexpr (F == Fold::Ascii) {
            at0 = _mm256_or_si256(at0, fold0);
            at1 = _mm256_or_si256(at1, fold1);
        }
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at0, want0),
                                                                                    _mm256_cmpeq_epi8(at1, want1))));
        if (last_step)
            mask &= ~uint32_t{0} << (i - at);
        for (; mask != 0; mask &= mask - 1)
            if (const size_t place = at + static_cast<size_t>(std::countr_zero(mask)); same_at<F>(text, place, word))
                return place;
        if (last_step)
            return std::string_view::npos;
    }
}

__attribute__((target("avx2,popcnt"))) size_t count_avx2(const char* data, size_t n, char byte)
{
    const __m256i want = _mm256_set1_epi8(byte);
    size_t count = 0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        count += static_cast<size_t>(std::popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(at, want)))));
    }
    for (; i < n; ++i)
        count += data[i] == byte;
    return count;
}
#endif

// The search with ASCII case ignored or byte for byte, for a word of at least one byte that fits
// in the text after `from`.
template <Fold F>
size_t find_word(std::string_view text, std::string_view word, size_t from)
{
    const size_t n = text.size();
    const size_t w = word.size();
    const size_t last = n - w; // the last place the word may start
    const char first = word.front();
#if QUARNEL_ASCII_FIND_AVX2
    if (scan::HAS_AVX2 && n > 31 + (w - 1))
        return find_avx2<F>(text, word, from);
#endif
#if defined(__SSE2__)
    // Places where the word's first and last bytes stand (a one-byte word: its byte), sixteen at a
    // time: two bytes apart in the word rule out more places than two side by side. A step at i
    // reads bytes i to i + reach; a place past `last` may be flagged, and fails the comparison.
    const size_t reach = 15 + (w - 1);
    if (n > reach) {
        const char final = word.back();
        const __m128i fold0 = _mm_set1_epi8(fold_bit<F>(first)), want0 = _mm_set1_epi8(first);
        const __m128i fold1 = _mm_set1_epi8(fold_bit<F>(final)), want1 = _mm_set1_epi8(final);
        const char* data = text.data();
        const auto flags = [&](size_t i) {
            const __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(at0, fold0), want0)));
            if (w > 1) {
                const __m128i at1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + w - 1));
                mask &= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(at1, fold1), want1)));
            }
            return mask;
        };
        const auto first_of = [&](size_t i, uint32_t mask) {
            for (; mask != 0; mask &= mask - 1)
                if (const size_t at = i + static_cast<size_t>(std::countr_zero(mask)); same_at<F>(text, at, word))
                    return at;
            return std::string_view::npos;
        };
        size_t i = from;
        for (; i + reach < n; i += 16)
            if (const size_t at = first_of(i, flags(i)); at != std::string_view::npos)
                return at;
        if (i > last)
            return std::string_view::npos;
        // The rest: the text's last full step again, without the places already looked at.
        const size_t end_step = n - 1 - reach;
        return first_of(end_step, flags(end_step) & (~uint32_t{0} << (i - end_step)));
    }
#endif
    const char first_bit = fold_bit<F>(first);
    for (size_t i = from; i <= last; ++i)
        if ((text[i] | first_bit) == first && same_at<F>(text, i, word))
            return i;
    return std::string_view::npos;
}

template <Fold F>
size_t find_from(std::string_view text, std::string_view word, size_t from)
{
    const size_t n = text.size();
    const size_t w = word.size();
    if (w == 0)
        return from <= n ? from : std::string_view::npos;
    if (from > n || n - from < w)
        return std::string_view::npos;
    return find_word<F>(text, word, from);
}

#if QUARNEL_ASCII_FIND_AVX2
// The buckets that may open at each of 32 places and go on at the next: a byte picks a table's
// entry by its low and by its high half, and a place is kept if both halves allow a bucket.
__attribute__((target("avx2"))) uint32_t pair_places_avx2(const char* data, __m256i low0, __m256i high0, __m256i low1,
                                                           __m256i high1, uint8_t (&buckets)[32])
{
    const __m256i halves = _mm256_set1_epi8(0x0f);
    const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
    const __m256i open = _mm256_and_si256(_mm256_shuffle_epi8(low0, _mm256_and_si256(at0, halves)),
                                          _mm256_shuffle_epi8(high0, _mm256_and_si256(_mm256_srli_epi16(at0, 4), halves)));
    const __m256i next = _mm256_and_si256(_mm256_shuffle_epi8(low1, _mm256_and_si256(at1, halves)),
                                          _mm256_shuffle_epi8(high1, _mm256_and_si256(_mm256_srli_epi16(at1, 4), halves)));
    const __m256i both = _mm256_and_si256(open, next);
    const uint32_t places = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    if (places != 0)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buckets), both);
    return places;
}

__attribute__((target("avx2"))) __m256i table_avx2(const std::array<uint8_t, 16>& table)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}
#endif

} // namespace

bool AsciiWordsNocase::word_at(std::string_view text, size_t at, uint8_t open, Found& found) const
{
    uint32_t words = 0;
    for (uint32_t buckets = open; buckets != 0; buckets &= buckets - 1)
        words |= m_words_of[static_cast<size_t>(std::countr_zero(buckets))];
    const size_t room = text.size() - at;
    uint64_t load = 0;
    if (room >= 8)
        std::memcpy(&load, text.data() + at, 8);
    // In the list's order: the first word standing here is the answer.
    for (; words != 0; words &= words - 1) {
        const size_t k = static_cast<size_t>(std::countr_zero(words));
        const std::string_view word(m_word_bytes[k].data(), m_word_sizes[k]);
        if (word.size() > room)
            continue;
        if (room >= 8) {
            if (((load | m_fold[k]) & m_keep[k]) != m_head[k])
                continue;
            if (word.size() <= 8 || ascii_equal_nocase(text.substr(at + 8, word.size() - 8), word.substr(8))) {
                found = {.at = at, .word = k};
                return true;
            }
        } else if (ascii_equal_nocase(text.substr(at, word.size()), word)) {
            found = {.at = at, .word = k};
            return true;
        }
    }
    return false;
}

#if QUARNEL_ASCII_FIND_AVX2
// Written without lambdas, so that every step is compiled for AVX2. A step at i looks at places
// i to i + 31 and reads bytes i to i + 32; the text is longer than a step's reach.
__attribute__((target("avx2"))) AsciiWordsNocase::Found AsciiWordsNocase::find_avx2(std::string_view text,
                                                                                     size_t from) const
{
    Found found;
    const size_t n = text.size();
    const __m256i low0 = table_avx2(m_low0), high0 = table_avx2(m_high0);
    const __m256i low1 = table_avx2(m_low1), high1 = table_avx2(m_high1);
    uint8_t buckets[32];
    size_t i = from;
    for (; i + 32 < n; i += 32)
        for (uint32_t mask = pair_places_avx2(text.data() + i, low0, high0, low1, high1, buckets); mask != 0;
             mask &= mask - 1) {
            const size_t place = static_cast<size_t>(std::countr_zero(mask));
            if (word_at(text, i + place, buckets[place], found))
                return found;
        }
    // Up to the last place but one: the text's last full step again, without the places already
    // looked at; the last place is looked at alone.
    if (i + 1 < n) {
        const size_t end_step = n - 33;
        uint32_t mask = pair_places_avx2(text.data() + end_step, low0, high0, low1, high1, buckets);
        for (mask &= ~uint32_t{0} << (i - end_step); mask != 0; mask &= mask - 1) {
            const size_t place = static_cast<size_t>(std::countr_zero(mask));
            if (word_at(text, end_step + place, buckets[place], found))
                return found;
        }
    }
    const uint8_t last = static_cast<uint8_t>(text[n - 1]);
    if (const uint8_t open = m_low0[last & 15] & m_high0[last >> 4]; open != 0)
        word_at(text, n - 1, open, found);
    return found;
}
#endif

AsciiWordsNocase::Found AsciiWordsNocase::find(std::string_view text, size_t from) const
{
    Found found;
    const size_t n = text.size();
    if (m_count == 0 || from >= n)
        return found;
#if QUARNEL_ASCII_FIND_AVX2
    if (scan::HAS_AVX2 && n - from > 33)
        return find_avx2(text, from);
#endif
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    for (size_t i = from; i < n; ++i) {
        const uint8_t open = m_low0[byte(i) & 15] & m_high0[byte(i) >> 4];
        const uint8_t next = i + 1 < n ? m_low1[byte(i + 1) & 15] & m_high1[byte(i + 1) >> 4] : uint8_t{0xff};
        if ((open & next) != 0 && word_at(text, i, open & next, found))
            return found;
    }
    return found;
}

size_t ascii_find_nocase(std::string_view text, std::string_view word, size_t from)
{
    return find_from<Fold::Ascii>(text, word, from);
}

size_t bytes_find(std::string_view text, std::string_view word, size_t from)
{
    return find_from<Fold::Exact>(text, word, from);
}

size_t byte_count(std::string_view text, char byte)
{
#if QUARNEL_ASCII_FIND_AVX2
    if (scan::HAS_AVX2)
        return count_avx2(text.data(), text.size(), byte);
#endif
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(byte);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        count += static_cast<size_t>(std::popcount(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, want)))));
    }
#endif
    for (; i < text.size(); ++i)
        count += text[i] == byte;
    return count;
}

} // namespace quarnel::text
