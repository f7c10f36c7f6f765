#include "text/unicode_lower.h"

#include "text/utf8.h"

#include <algorithm>
#include <vector>

namespace quarnel::text {

uint32_t unicode_lower_char(uint32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const LowerRun* end = LOWER_RUNS + LOWER_RUN_COUNT;
    const LowerRun* run = std::upper_bound(LOWER_RUNS, end, cp,
                                           [](uint32_t c, const LowerRun& r) { return c < r.start; });
    if (run == LOWER_RUNS)
        return cp;
    --run;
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
    for (size_t i = 0; i < LOWER_RUN_COUNT; ++i) {
        const LowerRun& run = LOWER_RUNS[i];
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
    cps.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        Utf8Step step = utf8_decode_at(text, pos);
        cps.push_back(uint32_t(step.code_point));
        pos += step.length;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        uint32_t cp = cps[i];
        if (cp == 0x130) { // the one code point whose lowercase form is two
            out += 'i';
            utf8_push(out, 0x307);
        } else if (cp == 0x3A3 && sigma_is_final(cps, i)) {
            utf8_push(out, 0x3C2);
        } else {
            utf8_push(out, unicode_lower_char(cp));
        }
    }
    return out;
}

} // namespace quarnel::text
