/*
 * Tells letters and digits from other characters: ASCII by direct comparison, the rest by
 * bisecting the sorted run table. The text scan decodes one character at a time and stops at the
 * first hit.
 */
#include "text/unicode_alnum.h"

#include "text/utf8.h"

#include <algorithm>

namespace quarnel::text {

bool unicode_is_alphanumeric(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
               (code_point >= '0' && code_point <= '9');
    const AlnumRun* end = ALNUM_RUNS + ALNUM_RUN_COUNT;
    const AlnumRun* run =
        std::upper_bound(ALNUM_RUNS, end, uint32_t(code_point), [](uint32_t c, const AlnumRun& r) { return c < r.start; });
    if (run == ALNUM_RUNS)
        return false;
    // upper_bound gives the first run that starts above the code point, so only the run before it
    // can hold it.
    --run;
    return code_point <= run->end;
}

bool text_has_alphanumeric(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        if (step.valid && unicode_is_alphanumeric(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

} // namespace quarnel::text
