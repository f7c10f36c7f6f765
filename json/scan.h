// json/scan.h: the JSON searches built on text/scan.h, and cursor access, shared by the JSON
// modules; internal, any thread.
#pragma once

#include "json/reader.h"
#include "text/scan.h"

namespace quarnel::json {

struct ReaderAccess {
    static size_t& pos(JsonReader& reader) { return reader.m_pos; }
};

namespace scan {

// Offset of the first quote or backslash at or after `from`, or the size.
inline size_t find_quote_or_backslash(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t word = text::scan::load8(data + i);
        uint64_t mask = text::scan::match_byte(word, '"') | text::scan::match_byte(word, '\\');
        if (mask)
            return i + text::scan::first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '"' || data[i] == '\\')
            return i;
    return n;
}

// Offset of the first backslash at or after `from`, or the size.
inline size_t find_backslash(std::string_view s, size_t from)
{
    const char* data = s.data();
    size_t i = from, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t mask = text::scan::match_byte(text::scan::load8(data + i), '\\');
        if (mask)
            return i + text::scan::first_flagged(mask);
    }
    for (; i < n; ++i)
        if (data[i] == '\\')
            return i;
    return n;
}

// Offset of the closing quote of a string whose body starts at `from`, a backslash
// skipping the byte after it; the size when the text ends first. Sets `has_backslash`
// when the body holds one.
inline size_t string_end(std::string_view s, size_t from, bool& has_backslash)
{
    size_t i = from;
    for (;;) {
        i = find_quote_or_backslash(s, i);
        if (i >= s.size())
            return s.size();
        if (s[i] == '"')
            return i;
        has_backslash = true;
        i += 2;
    }
}

} // namespace scan
} // namespace quarnel::json
