/*
 * Classifies and counts the characters of UTF-8 text by walking it one decoded step at a time.
 * Positions are byte offsets that advance by the length of the decoded step, so multi-byte
 * characters are judged whole and counted once.
 */
#include "state/settings/check/chars.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_space_or_control(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        text::Utf8Step step = text::utf8_decode_at(text, pos);
        // Both tests are needed: control characters such as U+0001 are not white space, and U+3000
        // is white space but no control character.
        if (text::is_unicode_white_space(step.code_point) || is_control_char(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

bool has_control_char(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (is_control_char(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

size_t utf8_char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        pos += text::utf8_decode_at(text, pos).length;
    return count;
}

// The cut falls between decoded steps, so it does not split a valid character. The result is a
// view into `text` and lives no longer than it does.
std::string_view utf8_prefix(std::string_view text, size_t count)
{
    size_t pos = 0;
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken)
        pos += text::utf8_decode_at(text, pos).length;
    return text.substr(0, pos);
}

} // namespace quarnel::state
