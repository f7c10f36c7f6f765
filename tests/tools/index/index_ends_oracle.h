// The definition-end scan as first written: one scan per definition from its first line, by the
// language's rule. Kept as the reference the memoised finder must agree with on every input.
#pragma once

#include "tools/index/symbols.h"
#include "tools/index/symbols/line_parse.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace quarnel::tools::ends_oracle {


using text::CodeLanguage;
using symscan::is_blank;
using symscan::is_ident_char;

using MaybeLine = std::optional<uint32_t>;

inline size_t end_indent(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && is_blank(line[n]))
        ++n;
    return n;
}

inline bool end_line_blank(std::string_view line) { return end_indent(line) == line.size(); }

inline std::string_view end_first_word(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t to = from;
    while (to < line.size() && is_ident_char(line[to]))
        ++to;
    return line.substr(from, to - from);
}

inline std::string_view end_last_word(std::string_view line)
{
    size_t to = line.size();
    while (to > 0 && is_blank(line[to - 1]))
        --to;
    size_t from = to;
    while (from > 0 && is_ident_char(line[from - 1]))
        --from;
    return line.substr(from, to - from);
}

// Walks the lines that follow a definition's first line.
struct EndLines {
    std::string_view text;
    size_t next;     // start of the next line; npos after the last one
    uint32_t number; // of the line last given

    std::optional<std::string_view> step()
    {
        if (next == std::string_view::npos)
            return std::nullopt;
        const size_t newline = text.find('\n', next);
        const std::string_view line =
            text.substr(next, newline == std::string_view::npos ? std::string_view::npos : newline - next);
        next = newline == std::string_view::npos ? std::string_view::npos : newline + 1;
        ++number;
        return line;
    }
};

struct EndStart {
    CodeLanguage language;
    std::string_view text;
    size_t offset;
    uint32_t line;
    std::string_view first; // the first line, without its line feed
    size_t indent;
};

inline EndLines end_after_first(const EndStart& s)
{
    const size_t newline = s.text.find('\n', s.offset);
    return {s.text, newline == std::string_view::npos ? std::string_view::npos : newline + 1, s.line};
}

inline bool end_is_definition(CodeLanguage language, std::string_view line)
{
    return line.size() <= SYMBOL_LINE_MAX && symbol_of_line(language, line).has_value();
}

inline uint32_t end_count_lines(std::string_view text, size_t from, size_t to)
{
    return static_cast<uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                            text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}

// Where the quoted token that opens at `pos` ends (the position after it), for quotes that may
// span lines: a backslash skips the byte after it. npos when it never closes.
inline size_t end_skip_spanning(std::string_view text, size_t pos, char quote, bool escapes)
{
    for (size_t i = pos + 1; i < text.size();) {
        const size_t hit = escapes ? text.find_first_of(quote == '"' ? "\"\\" : (quote == '`' ? "`\\" : "'\\"), i)
                                   : text.find(quote, i);
        if (hit == std::string_view::npos)
            return std::string_view::npos;
        if (text[hit] == '\\') {
            i = hit + 2;
            continue;
        }
        return hit + 1;
    }
    return std::string_view::npos;
}

// A one-line string: after the next unescaped quote, or at the line feed (left to the caller).
inline size_t end_skip_one_line(std::string_view text, size_t pos, char quote)
{
    const char stops[] = {quote, '\\', '\n', '\0'};
    for (size_t i = pos + 1; i < text.size();) {
        const size_t hit = text.find_first_of(std::string_view(stops, 3), i);
        if (hit == std::string_view::npos)
            return text.size();
        if (text[hit] == '\n')
            return hit;
        if (text[hit] == '\\') {
            if (hit + 1 < text.size() && text[hit + 1] == '\n')
                return hit + 1;
            i = hit + 2;
            continue;
        }
        return hit + 1;
    }
    return text.size();
}

inline constexpr size_t END_NO_TOKEN = std::string_view::npos - 1;

// When a skipped token opens at `pos`, the position after it (npos when it runs to the end of
// the text); END_NO_TOKEN when the byte is an ordinary one.
inline size_t end_token_at(CodeLanguage language, std::string_view text, size_t pos)
{
    const bool rust = language == CodeLanguage::Rust;
    const bool shell = language == CodeLanguage::Shell;
    const char c = text[pos];
    const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
    if (c == '/' && next == '/') {
        const size_t newline = text.find('\n', pos);
        return newline == std::string_view::npos ? text.size() : newline;
    }
    if (c == '/' && next == '*') {
        if (text.size() - pos < 4)
            return std::string_view::npos;
        if (!rust) {
            const size_t close = text.find("*/", pos + 2);
            return close == std::string_view::npos ? std::string_view::npos : close + 2;
        }
        uint32_t depth = 1;
        for (size_t i = pos + 2; i + 1 < text.size();) {
            const size_t hit = text.find_first_of("*/", i);
            if (hit == std::string_view::npos || hit + 1 >= text.size())
                break;
            if (text[hit] == '/' && text[hit + 1] == '*') {
                ++depth;
                i = hit + 2;
            } else if (text[hit] == '*' && text[hit + 1] == '/') {
                if (--depth == 0)
                    return hit + 2;
                i = hit + 2;
            } else {
                i = hit + 1;
            }
        }
        return std::string_view::npos;
    }
    if (c == '"') {
        if (rust || shell)
            return end_skip_spanning(text, pos, '"', true);
        if (text.substr(pos, 3) == "\"\"\"") {
            const size_t close = text.find("\"\"\"", pos + 3);
            return close == std::string_view::npos ? std::string_view::npos : close + 3;
        }
        return end_skip_one_line(text, pos, '"');
    }
    if (c == '\'') {
        if (rust) {
            if (next == '\\') {
                for (size_t i = pos + 2; i < text.size(); ++i) {
                    if (text[i] == '\n')
                        return i;
                    if (text[i] == '\'' && i > pos + 2)
                        return i + 1;
                }
                return text.size();
            }
            if (pos + 1 < text.size()) {
                const unsigned char lead = static_cast<unsigned char>(text[pos + 1]);
                const size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (pos + 1 + width < text.size() && text[pos + 1 + width] == '\'' && lead != '\'' && lead != '\n')
                    return pos + 2 + width;
            }
            return END_NO_TOKEN; // a lifetime or a label
        }
        if (shell) {
            const size_t close = text.find('\'', pos + 1);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
        return end_skip_one_line(text, pos, '\'');
    }
    if (rust && (c == 'r' || c == 'b' || c == 'c') && (pos == 0 || !is_ident_char(text[pos - 1]))) {
        size_t i = pos + 1;
        if (c != 'r') {
            if (i >= text.size() || text[i] != 'r')
                return END_NO_TOKEN;
            ++i;
        }
        size_t hashes = 0;
        while (i < text.size() && text[i] == '#')
            ++hashes, ++i;
        if (i >= text.size() || text[i] != '"')
            return END_NO_TOKEN;
        for (size_t from = i + 1;;) {
            const size_t quote = text.find('"', from);
            if (quote == std::string_view::npos)
                return std::string_view::npos;
            size_t run = 0;
            while (run < hashes && quote + 1 + run < text.size() && text[quote + 1 + run] == '#')
                ++run;
            if (run == hashes)
                return quote + 1 + hashes;
            from = quote + 1;
        }
    }
    if (shell && c == '#' && (pos == 0 || is_blank(text[pos - 1]) || text[pos - 1] == ';')) {
        const size_t newline = text.find('\n', pos);
        return newline == std::string_view::npos ? text.size() : newline;
    }
    if (c == '`' && language != CodeLanguage::Rust && language != CodeLanguage::C)
        return end_skip_spanning(text, pos, '`', true);
    return END_NO_TOKEN;
}

inline bool end_continues_signature(std::string_view line)
{
    const size_t first = end_indent(line);
    if (first < line.size() && std::strchr("{)]}.:=-+|&?<>,*/", line[first]) != nullptr)
        return true;
    return end_first_word(line) == "where";
}

inline MaybeLine end_brace_scan(const EndStart& s)
{
    const std::string_view text = s.text;
    uint32_t line = s.line;
    uint32_t last_content = s.line;
    uint32_t parens = 0;
    uint32_t braces = 0;
    for (size_t pos = s.offset; pos < text.size();) {
        const size_t after = end_token_at(s.language, text, pos);
        if (after == std::string_view::npos)
            return std::nullopt;
        if (after != END_NO_TOKEN) {
            line += end_count_lines(text, pos, after);
            pos = after;
            continue;
        }
        const char c = text[pos];
        if (c == '\n') {
            if (braces == 0 && parens == 0 && pos + 1 < text.size()) {
                const size_t newline = text.find('\n', pos + 1);
                const std::string_view next = text.substr(
                    pos + 1, newline == std::string_view::npos ? std::string_view::npos : newline - pos - 1);
                if (end_line_blank(next))
                    return last_content;
                if (!end_continues_signature(next) && end_indent(next) <= s.indent)
                    return last_content;
            }
            ++line;
            ++pos;
            continue;
        }
        if (braces == 0) {
            if (is_blank(c)) {
                ++pos;
                continue;
            }
            last_content = line;
            if (c == '(' || c == '[')
                ++parens;
            else if ((c == ')' || c == ']') && parens > 0)
                --parens;
            else if (c == ';' && parens == 0)
                return line;
            else if (c == '{' && parens == 0)
                braces = 1;
            ++pos;
            continue;
        }
        if (c == '{') {
            ++braces;
        } else if (c == '}' && --braces == 0) {
            size_t rest = pos + 1;
            while (rest < text.size() && text[rest] != '\n' && is_blank(text[rest]))
                ++rest;
            const char r = rest < text.size() ? text[rest] : '\n';
            const bool goes_on = r != '\n' && (is_ident_char(r) || r == '.' || r == '?');
            if (!goes_on)
                return line;
            parens = 0;
            last_content = line;
        }
        ++pos;
    }
    return std::nullopt;
}

inline uint32_t end_fallback(const EndStart& s)
{
    EndLines lines = end_after_first(s);
    uint32_t last_content = s.line;
    while (const std::optional<std::string_view> line = lines.step()) {
        if (end_line_blank(*line))
            continue;
        if (end_indent(*line) <= s.indent && end_is_definition(s.language, *line))
            return last_content;
        last_content = lines.number;
    }
    return last_content;
}

inline uint32_t end_braces_then_fallback(const EndStart& s)
{
    if (const MaybeLine end = end_brace_scan(s))
        return *end;
    return end_fallback(s);
}

inline MaybeLine end_keyword_rule(const EndStart& s)
{
    EndLines lines = end_after_first(s);
    while (const std::optional<std::string_view> line = lines.step()) {
        if (end_line_blank(*line) || end_indent(*line) > s.indent)
            continue;
        if (end_indent(*line) == s.indent && end_first_word(*line) == "end")
            return lines.number;
        return std::nullopt;
    }
    return std::nullopt;
}

// Python's line state: bracket depth and an open triple-quoted string.
struct PyState {
    uint32_t depth = 0;
    char triple = 0;

    void feed(std::string_view line)
    {
        for (size_t i = 0; i < line.size();) {
            if (triple != 0) {
                const char close[] = {triple, triple, triple};
                const size_t hit = line.find(std::string_view(close, 3), i);
                if (hit == std::string_view::npos)
                    return;
                triple = 0;
                i = hit + 3;
                continue;
            }
            const char c = line[i];
            if ((c == '"' || c == '\'') && i + 2 < line.size() && line[i + 1] == c && line[i + 2] == c) {
                triple = c;
                i += 3;
            } else if (c == '"' || c == '\'') {
                size_t j = i + 1;
                while (j < line.size() && line[j] != c)
                    j += line[j] == '\\' ? 2 : 1;
                i = j + 1;
            } else if (c == '#') {
                return;
            } else {
                if (c == '(' || c == '[' || c == '{')
                    ++depth;
                else if ((c == ')' || c == ']' || c == '}') && depth > 0)
                    --depth;
                ++i;
            }
        }
    }
    bool open() const { return depth > 0 || triple != 0; }
};

inline uint32_t end_python(const EndStart& s)
{
    PyState state;
    state.feed(s.first);
    EndLines lines = end_after_first(s);
    uint32_t last_content = s.line;
    while (const std::optional<std::string_view> line = lines.step()) {
        if (end_line_blank(*line))
            continue;
        if ((*line)[end_indent(*line)] == '#') {
            if (state.open())
                last_content = lines.number;
            continue;
        }
        if (!state.open() && end_indent(*line) <= s.indent)
            return last_content;
        last_content = lines.number;
        state.feed(*line);
    }
    return last_content;
}

inline uint32_t end_preprocessor(const EndStart& s)
{
    EndLines lines{s.text, s.offset, s.line - 1};
    uint32_t last = s.line;
    while (const std::optional<std::string_view> line = lines.step()) {
        last = lines.number;
        const std::string_view trimmed = symscan::trim_blanks(*line);
        if (trimmed.empty() || trimmed.back() != '\\')
            return lines.number;
    }
    return last;
}

inline uint32_t end_shell(const EndStart& s)
{
    if (const MaybeLine end = end_brace_scan(s))
        return *end;
    EndLines lines = end_after_first(s);
    uint32_t last_content = s.line;
    while (const std::optional<std::string_view> line = lines.step()) {
        if (end_line_blank(*line))
            continue;
        if (end_indent(*line) <= s.indent)
            break;
        last_content = lines.number;
    }
    return last_content;
}

inline size_t end_hashes(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t n = from;
    while (n < line.size() && line[n] == '#')
        ++n;
    return n - from;
}

inline uint32_t end_markdown(const EndStart& s)
{
    const size_t level = end_hashes(s.first);
    EndLines lines = end_after_first(s);
    uint32_t last_content = s.line;
    bool fenced = false;
    while (const std::optional<std::string_view> line = lines.step()) {
        const std::string_view body = line->substr(end_indent(*line));
        if (body.starts_with("```") || body.starts_with("~~~")) {
            fenced = !fenced;
        } else if (!fenced && end_is_definition(CodeLanguage::Markdown, *line) && end_hashes(*line) <= level) {
            return last_content;
        }
        if (!body.empty())
            last_content = lines.number;
    }
    return last_content;
}

inline uint32_t end_by_language(const EndStart& s)
{
    const std::string_view trimmed = symscan::trim_blanks(s.first);
    switch (s.language) {
    case CodeLanguage::None:
        return s.line;
    case CodeLanguage::Rust:
    case CodeLanguage::TypeScript:
    case CodeLanguage::Go:
    case CodeLanguage::Java:
        return end_braces_then_fallback(s);
    case CodeLanguage::Python:
        return end_python(s);
    case CodeLanguage::Other:
        if (trimmed.find('{') == std::string_view::npos &&
            (end_last_word(trimmed) == "do" || end_first_word(trimmed) == "function" ||
             trimmed.starts_with("local function")))
            if (const MaybeLine end = end_keyword_rule(s))
                return *end;
        return end_braces_then_fallback(s);
    case CodeLanguage::C:
        if (trimmed.starts_with('#'))
            return end_preprocessor(s);
        return end_braces_then_fallback(s);
    case CodeLanguage::Ruby:
        if (end_last_word(trimmed) == "end")
            return s.line;
        if (const MaybeLine end = end_keyword_rule(s))
            return *end;
        return end_fallback(s);
    case CodeLanguage::Shell:
        return end_shell(s);
    case CodeLanguage::Markdown:
        return end_markdown(s);
    }
    return s.line;
}

inline uint32_t definition_end_line(CodeLanguage language, std::string_view text, size_t start_offset, uint32_t start_line)
{
    if (start_offset >= text.size())
        return start_line;
    const size_t newline = text.find('\n', start_offset);
    const std::string_view first = text.substr(
        start_offset, newline == std::string_view::npos ? std::string_view::npos : newline - start_offset);
    const EndStart start{language, text, start_offset, start_line, first, end_indent(first)};
    return std::max(end_by_language(start), start_line);
}

} // namespace quarnel::tools::ends_oracle
