// text/white_space.h: ASCII and Unicode white space, and the trims built on them; pure functions,
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {

// ASCII white space: space, tab, LF, FF and CR (not VT, as in the WHATWG and most
// protocol definitions).
constexpr bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The Unicode White_Space property: tab to carriage return (VT included), space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The text without the bytes that `is_space` takes at either end; for byte sets of
// their own, such as JSON's white space.
template <class IsSpace>
constexpr std::string_view trim_bytes_if(std::string_view text, IsSpace is_space)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text without ASCII white space at either end.
constexpr std::string_view trim_ascii_white_space(std::string_view text)
{
    return trim_bytes_if(text, is_ascii_white_space);
}

// The text without Unicode white space at either end; bytes that are not valid UTF-8
// stop the trim.
std::string_view trim_unicode_white_space(std::string_view text);
// Its halves: the text without Unicode white space at its start, or at its end.
std::string_view trim_unicode_white_space_start(std::string_view text);
std::string_view trim_unicode_white_space_end(std::string_view text);

// The words of a text (split at runs of Unicode white space) joined by single spaces; invalid
// UTF-8 bytes are kept as they are.
std::string join_unicode_words(std::string_view text);
// The words of a text, split at runs of Unicode white space; invalid UTF-8 bytes stay in words.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// A command's first word (up to the first Unicode white space) and the rest, trimmed; the word is
// the whole text when it holds no white space.
struct FirstWord {
    std::string_view word;
    std::string_view rest;
    bool operator==(const FirstWord&) const = default;
};
FirstWord split_first_unicode_word(std::string_view text);

} // namespace quarnel::text
