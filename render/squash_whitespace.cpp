// render/squash_whitespace.cpp: the squashing walk.

#include "render/squash_whitespace.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {

std::string squash_whitespace(std::string_view text, size_t max_chars)
{
    std::string out;
    size_t written = 0;
    bool space_pending = false;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        pos += step.length;
        const char32_t c = step.code_point;
        if (text::is_unicode_white_space(c)) {
            // Stays false until something is written, which drops leading space; a run at the end
            // stays pending and is never written.
            space_pending = written > 0;
            continue;
        }
        // A dropped control leaves the pending space alone, so spaces on both sides of it still
        // become one.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        if (space_pending) {
            // The space needs room for itself and one more character: with a limit of 3, "ab cd"
            // gives "ab", while "a bc" gives "a b".
            if (written + 1 >= max_chars)
                break;
            out += ' ';
            ++written;
        }
        if (written >= max_chars)
            break;
        text::utf8_push(out, c);
        ++written;
        space_pending = false;
    }
    return out;
}

} // namespace quarnel::render
