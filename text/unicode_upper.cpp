/*
 * Appends the uppercase form of one code point to a string. ASCII is answered at once; then the
 * table of multi-character forms is tried, then the runs, and a code point in neither is appended
 * as it is.
 */
#include "text/unicode_upper.h"

#include "text/utf8.h"

#include <algorithm>

namespace quarnel::text {

void unicode_upper_append(std::string& out, char32_t code_point)
{
    const uint32_t cp = code_point;
    if (cp < 0x80) {
        out += char(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
        return;
    }
    const UpperSpecial* specials_end = UPPER_SPECIALS + UPPER_SPECIAL_COUNT;
    const UpperSpecial* special = std::lower_bound(
        UPPER_SPECIALS, specials_end, cp, [](const UpperSpecial& s, uint32_t c) { return s.code_point < c; });
    if (special != specials_end && special->code_point == cp) {
        for (uint32_t part : special->upper)
            if (part != 0)
                utf8_push(out, part);
        return;
    }
    const UpperRun* end = UPPER_RUNS + UPPER_RUN_COUNT;
    const UpperRun* run =
        std::upper_bound(UPPER_RUNS, end, cp, [](uint32_t c, const UpperRun& r) { return c < r.start; });
    if (run != UPPER_RUNS) {
        --run;
        // With start 0x101, stride 2 and delta -1, 0x103 would give 0x102, while 0x102 is off the
        // stride and stays.
        if (cp <= run->end && (cp - run->start) % run->stride == 0) {
            utf8_push(out, char32_t(int64_t(cp) + run->delta));
            return;
        }
    }
    utf8_push(out, code_point);
}

} // namespace quarnel::text
