// keys/recall_search.cpp: the case-ignoring search of earlier prompts.
#include "keys/recall_search.h"

#include <cstdint>
#include <cstring>

#include "text/unicode_lower.h"
#include "text/utf8.h"

namespace quarnel::keys {

namespace {

// Finds the first place where one text occurs in another with letter case ignored, and reports it
// as byte offsets into the haystack. When both texts are pure ASCII a byte-by-byte scan does the
// work; otherwise both are decoded and compared one folded character at a time. The haystack and
// needle advance by their own character lengths, which is why the range found can differ in size
// from the needle.
bool all_ascii(std::string_view text)
{
    const char* p = text.data();
    size_t n = text.size();
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        // Copying the bytes allows any alignment; a plain 64-bit read through p would not.
        std::memcpy(&word, p, 8);
        if (word & HIGH)
            return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) & 0x80)
            return false;
    return true;
}

constexpr unsigned char ascii_fold(unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; }

std::optional<RecallMatch> search_ascii(std::string_view hay, std::string_view needle)
{
    if (needle.size() > hay.size())
        return std::nullopt;
    // Cannot wrap, as a longer needle has already returned. The needle must not be empty here,
    // which recall_search ensures before needle[0] is read.
    const size_t last = hay.size() - needle.size();
    const unsigned char first = ascii_fold(static_cast<unsigned char>(needle[0]));
    for (size_t p = 0; p <= last; ++p) {
        if (ascii_fold(static_cast<unsigned char>(hay[p])) != first)
            continue;
        size_t k = 1;
        while (k < needle.size() && ascii_fold(static_cast<unsigned char>(hay[p + k])) ==
                                        ascii_fold(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size())
            return RecallMatch{p, p + needle.size()};
    }
    return std::nullopt;
}

} // namespace

char32_t recall_fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0x0400 && c <= 0x045F) {
        if (c == 0x0401 || c == 0x0451)
            return 0x0435;
        // U+0400 to U+040F lie 0x50 below their small letters: U+0406 becomes U+0456. The next
        // block lies 0x20 below: U+0410 becomes U+0430.
        if (c < 0x0410)
            return c + 0x50;
        if (c < 0x0430)
            return c + 0x20;
        return c;
    }
    if (c == 0x0130)
        return U'i';
    return text::unicode_lower_char(c);
}

std::optional<RecallMatch> recall_search(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return std::nullopt;
    if (all_ascii(hay) && all_ascii(needle))
        return search_ascii(hay, needle);
    const text::Utf8Step first = text::utf8_decode_at(needle, 0);
    const char32_t first_fold = recall_fold(first.code_point);
    for (size_t p = 0; p < hay.size();) {
        const text::Utf8Step at = text::utf8_decode_at(hay, p);
        if (recall_fold(at.code_point) == first_fold) {
            size_t h = p + at.length;
            size_t n = first.length;
            while (n < needle.size() && h < hay.size()) {
                const text::Utf8Step hs = text::utf8_decode_at(hay, h);
                const text::Utf8Step ns = text::utf8_decode_at(needle, n);
                if (recall_fold(hs.code_point) != recall_fold(ns.code_point))
                    break;
                h += hs.length;
                n += ns.length;
            }
            // If the haystack ran out first, n is still short of the needle's size and the search
            // moves on.
            if (n == needle.size())
                return RecallMatch{p, h};
        }
        p += at.length;
    }
    return std::nullopt;
}

} // namespace quarnel::keys
