#include "text/ascii_find.h"

#include "text/ascii.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel::text {

namespace {

bool letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether the byte may start the word: a lower-case letter stands for both of its cases.
bool first_matches(char c, char first) { return letter(first) ? (c | 0x20) == first : c == first; }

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
    const std::string_view rest = word.substr(1);
    auto rest_matches = [&](size_t at) { return ascii_equal_nocase(text.substr(at + 1, w - 1), rest); };
    size_t i = from;
#if defined(__SSE2__)
    // Candidates for the first byte, sixteen places at a time; a letter is compared with its
    // lower-case bit set, which only its own two cases give.
    const __m128i fold = _mm_set1_epi8(letter(first) ? 0x20 : 0);
    const __m128i wanted = _mm_set1_epi8(first);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i block = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), fold);
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        while (mask != 0) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
            if (rest_matches(at))
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (first_matches(text[i], first) && rest_matches(i))
            return i;
    return std::string_view::npos;
}

} // namespace quarnel::text
