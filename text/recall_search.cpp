// text/recall_search.cpp: the case-ignoring search of earlier prompts.
#include "text/recall_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>

#include "text/unicode_lower.h"
#include "text/utf8.h"

namespace quarnel::text {

namespace {

// Tests eight bytes at a time, then the remaining tail one by one. The memcpy makes the word read
// valid at any alignment.
bool all_ascii(std::string_view text)
{
    const char* p = text.data();
    size_t n = text.size();
    // The top bit of each of the eight bytes; ASCII leaves it clear, and every byte of a longer
    // UTF-8 sequence sets it.
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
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

// Compares folded bytes directly, which is enough when both texts are ASCII. The needle must not
// be empty, since its first byte is read at once; recall_search has ruled that out.
std::optional<RecallMatch> search_ascii(std::string_view hay, std::string_view needle)
{
    // Without this check the subtraction below would wrap round and the loop would read past the
    // end of hay.
    if (needle.size() > hay.size())
        return std::nullopt;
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

// Maps one code point to exactly one code point. The direct search and the packed text both fold
// through it, so they agree on which characters are equal.
char32_t recall_fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0x0400 && c <= 0x045F) {
        // Ё and ё both fold to е, so a search for "елка" finds "ёлка".
        if (c == 0x0401 || c == 0x0451)
            return 0x0435;
        // The capitals U+0400 to U+040F have their small letters 0x50 higher, and those from
        // U+0410 to U+042F 0x20 higher: U+0410 becomes U+0430.
        if (c < 0x0410)
            return c + 0x50;
        if (c < 0x0430)
            return c + 0x20;
        return c;
    }
    if (c == 0x0130)
        return U'i';
    return unicode_lower_char(c);
}

// Tries each character of hay as a start and returns the first match as byte offsets into the
// unfolded hay. The matched range can differ in length from the needle, because characters that
// fold alike may take different numbers of bytes: "İ" has two, "i" one.
std::optional<RecallMatch> recall_search(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return std::nullopt;
    // Both texts must be ASCII for the byte search: the needle "i" also matches "İ" in hay, which
    // only the decoding loop below can see.
    if (all_ascii(hay) && all_ascii(needle))
        return search_ascii(hay, needle);
    const Utf8Step first = utf8_decode_at(needle, 0);
    const char32_t first_fold = recall_fold(first.code_point);
    for (size_t p = 0; p < hay.size();) {
        const Utf8Step at = utf8_decode_at(hay, p);
        if (recall_fold(at.code_point) == first_fold) {
            size_t h = p + at.length;
            size_t n = first.length;
            while (n < needle.size() && h < hay.size()) {
                const Utf8Step hs = utf8_decode_at(hay, h);
                const Utf8Step ns = utf8_decode_at(needle, n);
                if (recall_fold(hs.code_point) != recall_fold(ns.code_point))
                    break;
                // Each side advances by its own character's length, so the two positions can drift
                // apart.
                h += hs.length;
                n += ns.length;
            }
            // If hay runs out first, n is still short of the needle's size and the start is
            // rejected.
            if (n == needle.size())
                return RecallMatch{p, h};
        }
        p += at.length;
    }
    return std::nullopt;
}

namespace {

// Never a byte of well-formed UTF-8, and the folded text is always well-formed.
constexpr char FOLDED_END = '\xFF';

} // namespace

void recall_fold_into(std::string& out, std::string_view text)
{
    // A character's folded form takes at most three bytes for each byte it came from (an
    // invalid byte becomes U+FFFD), so the text is written in place into that much room.
    out.resize_and_overwrite(out.size() + 3 * text.size(), [&text, at = out.size()](char* buffer, size_t) {
        // Writing begins after what the string already held, so the fold appends. The text must
        // not be a view of out itself, whose buffer may move when it grows.
        unsigned char* w = reinterpret_cast<unsigned char*>(buffer) + at;
        for (size_t p = 0; p < text.size();) {
            const unsigned char b = static_cast<unsigned char>(text[p]);
            // ASCII skips the decoder; this gives the same result as recall_fold for these bytes.
            if (b < 0x80) {
                *w++ = ascii_fold(b);
                ++p;
                continue;
            }
            const Utf8Step step = utf8_decode_at(text, p);
            const char32_t c = recall_fold(step.code_point);
            if (c < 0x80) { // İ folds to i
                *w++ = static_cast<unsigned char>(c);
            } else if (c < 0x800) {
                *w++ = static_cast<unsigned char>(0xC0 | (c >> 6));
                *w++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *w++ = static_cast<unsigned char>(0xE0 | (c >> 12));
                *w++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *w++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else {
                *w++ = static_cast<unsigned char>(0xF0 | (c >> 18));
                *w++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                *w++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *w++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            }
            p += step.length;
        }
        // The returned count becomes the string's new size, which cuts off the working room that
        // was not used.
        return size_t(reinterpret_cast<char*>(w) - buffer);
    });
}

namespace {

// `candidate(i)` gives the i-th of `count` candidates.
template <typename Candidate>
void folded_build(std::string& text, std::vector<size_t>& ends, size_t count, const Candidate& candidate)
{
    // Both buffers are refilled from scratch, so results of an earlier build must not be used with
    // the new text.
    text.clear();
    ends.clear();
    // Room for the usual case, where folding keeps each text's length, with the working
    // room the fold asks for (three bytes a byte) for the longest one.
    size_t bytes = 0;
    size_t longest = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view c = candidate(i);
        // The extra byte is for the closing mark after each candidate.
        bytes += c.size() + 1;
        longest = std::max(longest, c.size());
    }
    text.reserve(bytes + 2 * longest);
    ends.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        recall_fold_into(text, candidate(i));
        // Records where the closing byte goes, which is one past the candidate's last byte. "Ab"
        // and "c" give the bytes a, b, FF, c, FF and the ends 2 and 4.
        ends.push_back(text.size());
        text.push_back(FOLDED_END);
    }
}

} // namespace

void recall_folded_build(std::string& text, std::vector<size_t>& ends, std::span<const std::string> candidates)
{
    folded_build(text, ends, candidates.size(), [candidates](size_t i) { return std::string_view(candidates[i]); });
}

// Candidate i is texts[order[i]], so a later find reports positions in order, not in texts. Each
// value in order must be a valid index into texts.
void recall_folded_build(std::string& text, std::vector<size_t>& ends, std::span<const std::string> texts,
                         std::span<const size_t> order)
{
    folded_build(text, ends, order.size(), [texts, order](size_t i) { return std::string_view(texts[order[i]]); });
}

// Appends the index of each candidate that contains the needle, ascending and once each; out is
// not cleared first. The text and ends must come from the same recall_folded_build call.
void recall_folded_find(std::string_view text, std::span<const size_t> ends, std::string_view needle,
                        std::vector<size_t>& out)
{
    // An empty needle selects every candidate, unlike recall_search, which finds nothing for it.
    if (needle.empty()) {
        for (size_t i = 0; i < ends.size(); ++i)
            out.push_back(i);
        return;
    }
    std::string key;
    // The needle gets the same fold as the candidates, so a plain byte search is enough from here
    // on.
    recall_fold_into(key, needle);
    const char* const base = text.data();
    const size_t size = text.size();
    size_t from = 0;
    size_t index = 0;
    while (from < size) {
        const void* hit = ::memmem(base + from, size - from, key.data(), key.size());
        if (!hit)
            return;
        const size_t at = size_t(static_cast<const char*>(hit) - base);
        // The key holds no closing byte, so the hit lies inside one candidate; hits come in
        // order, so the candidate is found by walking on from the last one.
        while (ends[index] < at)
            ++index;
        // With ends 2 and 4, a hit at 3 passes over the first candidate, as 2 < 3, and stops at
        // index 1.
        out.push_back(index);
        // Goes on after the closing byte, so a second hit in the same candidate cannot list it
        // twice.
        from = ends[index] + 1;
        ++index;
    }
}

} // namespace quarnel::text
