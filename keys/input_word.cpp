// keys/input_word.cpp: the walk back from the cursor to the start of its word.
#include "keys/input_word.h"

#include <algorithm>

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

size_t input_word_start(std::string_view text, size_t cursor, BackslashEscapes escapes)
{
    size_t pos = std::min(cursor, text.size());
    while (pos > 0) {
        size_t start = text::utf8_floor_boundary(text, pos - 1);
        const text::Utf8Step step = text::utf8_decode_at(text, start);
        // A character that does not end here leaves a stray byte before `pos`: a character of
        // its own as the forward reading takes it, and never white space.
        const bool whole = start + step.length == pos;
        if (!whole)
            start = pos - 1;
        const bool white = whole && step.valid && text::is_unicode_white_space(step.code_point);
        // A backslash byte is always a character of its own, so one byte tells the escape.
        const bool escaped = escapes == BackslashEscapes::Yes && start > 0 && text[start - 1] == '\\';
        if (white && !escaped)
            return pos;
        pos = start;
    }
    return 0;
}

} // namespace quarnel::keys
