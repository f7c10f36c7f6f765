#include "text/utf8.h"

#include "text/scan.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QUARNEL_TEXT_SCAN_AVX2
#include <immintrin.h>
#define QUARNEL_UTF8_AVX2 1
#endif

namespace quarnel::text {

#if QUARNEL_UTF8_AVX2
namespace {

// The length of the run of whole 32-byte ASCII blocks at the start: long texts, nearly all ASCII,
// are passed 32 bytes a step where the processor can.
__attribute__((target("avx2"))) size_t utf8_ascii_blocks_avx2(const char* data, size_t n)
{
    size_t i = 0;
    while (i + 32 <= n && _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i))) == 0)
        i += 32;
    return i;
}

} // namespace
#endif

size_t utf8_valid_prefix(std::string_view bytes)
{
    size_t i = 0, n = bytes.size();
#if QUARNEL_UTF8_AVX2
    if (n >= 64 && scan::HAS_AVX2)
        i = utf8_ascii_blocks_avx2(bytes.data(), n);
#endif
    while (i < n) {
#if defined(__SSE2__)
        // Runs of ASCII, the common case, go sixteen bytes at a time, else eight.
        if (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i))) == 0) {
            i += 16;
            continue;
        }
        // The last bytes of a long text: one look at its final block, read again from the end.
        if (i + 16 > n && n >= 16 &&
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + n - 16))) == 0)
            return n;
#endif
        if (i + 8 <= n && (scan::load8(bytes.data() + i) & scan::HIGHS) == 0) {
            i += 8;
            continue;
        }
        // A lone ASCII byte (a short text, or the end of a long one) needs no decoding.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = utf8_decode_at(bytes, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return n;
}

void utf8_append_lossy(std::string& out, std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        size_t valid = utf8_valid_prefix(bytes.substr(i));
        out.append(bytes.data() + i, valid);
        i += valid;
        if (i == bytes.size())
            break;
        i += utf8_decode_at(bytes, i).length;
        out.append("\xEF\xBF\xBD");
    }
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    utf8_append_lossy(out, bytes);
    return out;
}

bool utf8_is_char_boundary(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return pos == text.size();
    return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

size_t utf8_char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        pos += utf8_decode_at(text, pos).length;
    return count;
}

size_t utf8_floor_boundary(std::string_view text, size_t pos)
{
    pos = std::min(pos, text.size());
    while (pos > 0 && !utf8_is_char_boundary(text, pos))
        --pos;
    return pos;
}

std::string truncate_with_ellipsis(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    std::string cut(text.substr(0, utf8_floor_boundary(text, limit < 3 ? 0 : limit - 3)));
    cut += "...";
    return cut;
}

size_t utf8_encode(char* out, char32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_push(std::string& out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = REPLACEMENT_CHARACTER;
    char encoded[4];
    out.append(encoded, utf8_encode(encoded, cp));
}

} // namespace quarnel::text
