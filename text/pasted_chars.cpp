/*
 * Filters a pasted text character by character. pasted_chars_keep decodes each UTF-8 step and asks
 * the predicate its caller passed, usually one of the three classes here.
 */
#include "text/pasted_chars.h"

#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::text {

namespace {

// Tab and line feed count as controls, so even the printable class drops them and a paste of
// several lines runs together.
bool control_char(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

} // namespace

bool name_char_allowed(char32_t c)
{
    if (c < 128)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
               c == U'-';
    // The table joins letters and digits; between U+00AA and U+00B1 only letters stand.
    return c > 0xA9 && unicode_is_alphanumeric(c);
}

bool value_char_allowed(char32_t c)
{
    if (control_char(c) || is_unicode_white_space(c))
        return false;
    return std::u32string_view(U"@\"\\,=[]#").find(c) == std::u32string_view::npos;
}

bool printable_char_allowed(char32_t c) { return !control_char(c); }

std::string pasted_chars_keep(std::string_view text, bool (*allowed)(char32_t))
{
    std::string kept;
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        // The source bytes are copied as they stand, so nothing is encoded again.
        if (step.valid && allowed(step.code_point))
            kept.append(text.substr(pos, step.length));
        // A step of length zero must still move on by one byte, or the loop would never end.
        pos += step.length == 0 ? 1 : step.length;
    }
    return kept;
}

} // namespace quarnel::text
