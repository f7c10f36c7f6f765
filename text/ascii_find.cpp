#include "text/ascii_find.h"

#include "text/ascii.h"
#include "text/scan.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quarnel::text {

namespace {

bool letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether the byte may start the word: a lower-case letter stands for both of its cases.
bool first_matches(char c, char first) { return letter(first) ? (c | 0x20) == first : c == first; }

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARNEL_ASCII_FIND_AVX2 1

// The search below, 32 places a step, for a text longer than `reach` = 31 + the word's length - 1.
// Written without lambdas, so that every step is compiled for AVX2.
__attribute__((target("avx2"))) size_t find_nocase_avx2(std::string_view text, std::string_view word, size_t from)
{
    const size_t n = text.size();
    const size_t w = word.size();
    const size_t reach = 31 + (w - 1);
    const char first = word.front(), final = word.back();
    const __m256i fold0 = _mm256_set1_epi8(letter(first) ? 0x20 : 0), want0 = _mm256_set1_epi8(first);
    const __m256i fold1 = _mm256_set1_epi8(letter(final) ? 0x20 : 0), want1 = _mm256_set1_epi8(final);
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
        const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + w - 1));
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(at0, fold0), want0))) &
                        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(at1, fold1), want1)));
        if (last_step)
            mask &= ~uint32_t{0} << (i - at);
        for (; mask != 0; mask &= mask - 1)
            if (const size_t place = at + static_cast<size_t>(std::countr_zero(mask));
                ascii_equal_nocase(text.substr(place, w), word))
                return place;
        if (last_step)
            return std::string_view::npos;
    }
}
#endif

} // namespace

size_t ascii_find_nocase(std::string_view text, std::string_view word, size_t from)
{
    const size_t n = text.size();
    const size_t w = word.size();
    if (w == 0)
        return from <= n ? from : std::string_view::npos;
    if (from > n || n - from < w)
        return std::string_view::npos;
    const size_t last = n - w; // the last place the word may start
    const char first = word.front();
    auto matches = [&](size_t at) { return ascii_equal_nocase(text.substr(at, w), word); };
#if QUARNEL_ASCII_FIND_AVX2
    if (scan::HAS_AVX2 && n > 31 + (w - 1))
        return find_nocase_avx2(text, word, from);
#endif
#if defined(__SSE2__)
    // Places where the word's first and last bytes stand (a one-byte word: its byte), sixteen at a
    // time: two bytes apart in the word rule out more places than two side by side. A letter is
    // compared with its lower-case bit set, which only its own two cases give. A step at i reads
    // bytes i to i + reach; a place past `last` may be flagged, and fails the comparison.
    const size_t reach = 15 + (w - 1);
    if (n > reach) {
        const auto fold_of = [](char c) { return _mm_set1_epi8(letter(c) ? 0x20 : 0); };
        const char final = word.back();
        const __m128i fold0 = fold_of(first), want0 = _mm_set1_epi8(first);
        const __m128i fold1 = fold_of(final), want1 = _mm_set1_epi8(final);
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
                if (const size_t at = i + static_cast<size_t>(std::countr_zero(mask)); matches(at))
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
    for (size_t i = from; i <= last; ++i)
        if (first_matches(text[i], first) && matches(i))
            return i;
    return std::string_view::npos;
}

} // namespace quarnel::text
