/*
 * Decodes UTF-8 to code points, maps them to lowercase through a table of runs, and encodes them
 * again. Validation, repair and lowercasing step through one decoder, so they agree on which bytes
 * are ill-formed. Lowercasing decodes the whole text into an array first, because the form of a
 * capital sigma depends on the letters on both sides of it. The lookup is a binary search, so
 * LOWER_RUNS must be ordered by start.
 */
#include "core/fs/unicode_lower.h"

#include <algorithm>
#include <vector>

namespace quarnel::core {

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `pos`; on ill-formed input gives U+FFFD and consumes the maximal
// subpart (at least one byte), as the Unicode standard recommends for repair.
uint32_t decode_one(std::string_view s, size_t& pos, bool& ok)
{
    const auto byte = [&](size_t i) { return uint8_t(s[i]); };
    uint8_t b0 = byte(pos);
    ok = true;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t need;
    // These bounds apply to the first continuation byte only. Narrowing them after E0, ED, F0 and
    // F4 shuts out overlong forms, surrogates and values past U+10FFFF, so the finished value
    // needs no check.
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, so they fall to the last branch with stray
    // continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++pos;
        ok = false;
        return REPLACEMENT;
    }
    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size() || byte(i) < lo || byte(i) > hi) {
            // The byte that did not fit is left unread, since it may start a character: E2 82 41
            // gives one U+FFFD, then 'A'.
            pos = i;
            ok = false;
            return REPLACEMENT;
        }
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    pos = i;
    return cp;
}

void encode(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool utf8_is_valid(std::string_view bytes)
{
    size_t pos = 0;
    bool ok = true;
    while (pos < bytes.size()) {
        decode_one(bytes, pos, ok);
        if (!ok)
            return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    bool ok = true;
    while (pos < bytes.size()) {
        size_t start = pos;
        uint32_t cp = decode_one(bytes, pos, ok);
        if (ok)
            out.append(bytes.substr(start, pos - start));
        else
            encode(out, cp);
    }
    return out;
}

uint32_t unicode_lower_char(uint32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const LowerRun* end = LOWER_RUNS + LOWER_RUN_COUNT;
    // Finds the first run that starts after cp; the one before it is the only candidate.
    const LowerRun* run = std::upper_bound(LOWER_RUNS, end, cp,
                                           [](uint32_t c, const LowerRun& r) { return c < r.start; });
    if (run == LOWER_RUNS)
        return cp;
    --run;
    // In a run from 0x100 with stride 2, 0x102 takes the delta and 0x101 comes back unchanged.
    if (cp > run->end || (cp - run->start) % run->stride != 0)
        return cp;
    return uint32_t(int64_t(cp) + run->delta);
}

namespace {

// A cased letter: one with a lowercase form of its own, or the lowercase form of another.
bool is_cased(uint32_t cp)
{
    if (unicode_lower_char(cp) != cp)
        return true;
    // The table is keyed by the capital, so the reverse question needs a walk over the runs,
    // undoing each delta. The ASCII shortcut of unicode_lower_char plays no part here: 'a' is
    // found only through a run that covers 'A'.
    for (size_t i = 0; i < LOWER_RUN_COUNT; ++i) {
        const LowerRun& run = LOWER_RUNS[i];
        // Signed 64-bit, so that a source below zero fails the range test instead of wrapping.
        int64_t source = int64_t(cp) - run.delta;
        if (source >= run.start && source <= run.end && (source - run.start) % run.stride == 0)
            return true;
    }
    return false;
}

bool is_case_ignorable(uint32_t cp)
{
    return (cp >= 0x300 && cp <= 0x36F) || cp == '\'' || cp == 0x2019 || cp == 0xB7;
}

// Capital sigma ends a word when a cased letter comes before it and none after it (marks
// between are looked through); it then lowercases to the final form.
bool sigma_is_final(const std::vector<uint32_t>& cps, size_t at)
{
    size_t i = at;
    while (i > 0 && is_case_ignorable(cps[i - 1]))
        --i;
    if (i == 0 || !is_cased(cps[i - 1]))
        return false;
    size_t j = at + 1;
    while (j < cps.size() && is_case_ignorable(cps[j]))
        ++j;
    return j == cps.size() || !is_cased(cps[j]);
}

} // namespace

std::string unicode_lowercase(std::string_view text)
{
    std::vector<uint32_t> cps;
    // Each decode consumes at least one byte, so the byte count is enough room.
    cps.reserve(text.size());
    size_t pos = 0;
    bool ok = true;
    while (pos < text.size())
        cps.push_back(decode_one(text, pos, ok));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        uint32_t cp = cps[i];
        if (cp == 0x130) { // the one code point whose lowercase form is two
            out += 'i';
            encode(out, 0x307);
        } else if (cp == 0x3A3 && sigma_is_final(cps, i)) {
            encode(out, 0x3C2);
        } else {
            encode(out, unicode_lower_char(cp));
        }
    }
    return out;
}

} // namespace quarnel::core
