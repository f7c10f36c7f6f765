/*
 * Trims, splits and joins text at Unicode white space, decoding one UTF-8 character at a time.
 * Bytes that do not decode count as word content, so they end a trim and stay in words. Apart from
 * join_unicode_words, which builds a new string, the functions return views into the caller's
 * text, which must outlive them.
 */
#include "text/white_space.h"

#include "text/utf8.h"

namespace quarnel::text {

std::string_view trim_unicode_white_space(std::string_view text)
{
    return trim_unicode_white_space_end(trim_unicode_white_space_start(text));
}

std::string_view trim_unicode_white_space_start(std::string_view text)
{
    while (!text.empty()) {
        const Utf8Step step = utf8_decode_at(text, 0);
        if (!step.valid || !is_unicode_white_space(step.code_point))
            break;
        text.remove_prefix(step.length);
    }
    return text;
}

std::string_view trim_unicode_white_space_end(std::string_view text)
{
    while (!text.empty()) {
        // The last character starts at the last byte that is no continuation byte (a
        // character takes at most four bytes); a stray continuation byte is not space.
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && !utf8_is_char_boundary(text, start))
            --start;
        const Utf8Step step = utf8_decode_at(text, start);
        // The step must also end exactly at the text's end: for a space followed by a stray 0x80,
        // the step back lands on the space, whose length 1 does not reach size 2, so nothing is
        // trimmed.
        if (!step.valid || start + step.length != text.size() || !is_unicode_white_space(step.code_point))
            break;
        text.remove_suffix(step.length);
    }
    return text;
}

std::string join_unicode_words(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && is_unicode_white_space(step.code_point)) {
            // White space is only noted here and written before the next word, so none appears at
            // either end: "  a  b " gives "a b".
            gap = !out.empty();
        } else {
            if (gap)
                out += ' ';
            gap = false;
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

FirstWord split_first_unicode_word(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        // Leading white space gives an empty word: " a b" splits into "" and "a b".
        if (step.valid && is_unicode_white_space(step.code_point))
            return {text.substr(0, pos), trim_unicode_white_space(text.substr(pos + length))};
        pos += length;
    }
    return {text, {}};
}

std::vector<std::string_view> split_unicode_words(std::string_view text)
{
    std::vector<std::string_view> words;
    // npos means that no word is open; otherwise this is the byte where the current word began.
    size_t start = std::string_view::npos;
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && is_unicode_white_space(step.code_point)) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

} // namespace quarnel::text
