// text/ascii.h: ASCII case folding for protocol words (header names, media types, keywords); pure,
// any thread.
// Locale-free on purpose: std::tolower follows the C locale and would fold bytes of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A copy with the ASCII letters lower-cased; other bytes unchanged.
inline std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// A copy with the ASCII letters upper-cased; other bytes unchanged.
inline std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_upper(c);
    return out;
}

constexpr bool ascii_equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

constexpr bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_equal_nocase(text.substr(0, prefix.size()), prefix);
}

constexpr bool ascii_ends_with_nocase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && ascii_equal_nocase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace quarnel::text
