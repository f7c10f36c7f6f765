// Definition ends, the bracket scan: where brackets, comments and strings close, each learnt once
// and kept for the scans of the file's other definitions.
#include "tools/index/symbols/ends_memo.h"

#include "text/code_language.h"
#include "tools/index/symbols/line_parse.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::tools {

namespace {

using text::CodeLanguage;
using symscan::is_blank;
using symscan::is_ident_char;
using endscan::end_first_word;
using endscan::end_indent;
using endscan::MaybeLine;

// Where the quoted token that opens at `pos` ends (the position after it), for quotes that may
// span lines: a backslash skips the byte after it. npos when it never closes.
size_t end_skip_spanning(std::string_view text, size_t pos, char quote, bool escapes)
{
    for (size_t i = pos + 1; i < text.size();) {
        // With escapes on, the search stops at the quote or a backslash, whichever is first. In
        // `"a\"b"` from 0 it stops at the backslash at 2, goes on from 4, finds the quote at 5 and
        // returns 6.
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
size_t end_skip_one_line(std::string_view text, size_t pos, char quote)
{
    // The view taken below is three bytes long, so the closing zero is not itself a stop.
    const char stops[] = {quote, '\\', '\n', '\0'};
    for (size_t i = pos + 1; i < text.size();) {
        const size_t hit = text.find_first_of(std::string_view(stops, 3), i);
        if (hit == std::string_view::npos)
            return text.size();
        if (text[hit] == '\n')
            return hit;
        if (text[hit] == '\\') {
            // Stepping two bytes here would jump over the line feed, which the caller must see to
            // compare the next line's indentation.
            if (hit + 1 < text.size() && text[hit + 1] == '\n')
                return hit + 1;
            i = hit + 2;
            continue;
        }
        return hit + 1;
    }
    return text.size();
}

// Kept apart from npos: npos says that a token starts here and never closes, this value that none
// starts here. Callers must test for both before they use the result as a position.
constexpr size_t END_NO_TOKEN = std::string_view::npos - 1;

// Tells whether a line that is indented no deeper than the definition still belongs to its
// signature: a `{` on its own line, a `: m_a(1)` initializer, a leading operator or a `where`
// clause.
bool end_continues_signature(std::string_view line)
{
    const size_t first = end_indent(line);
    if (first < line.size() && std::strchr("{)]}.:=-+|&?<>,*/", line[first]) != nullptr)
        return true;
    return end_first_word(line) == "where";
}

} // namespace

size_t DefinitionEnds::Memo::search(std::string_view closing, size_t from)
{
    Search& last = searches[std::string(closing)];
    // No occurrence lies between the last search's start and what it found, so a search from
    // anywhere in between finds the same.
    if (last.from != std::string_view::npos && last.from <= from &&
        (last.found == std::string_view::npos || from <= last.found))
        return last.found;
    last = {from, text.find(closing, from)};
    return last.found;
}

size_t DefinitionEnds::Memo::spanning(size_t pos, char quote)
{
    Spanning& memo = quote == '"' ? spanning_double : spanning_backtick;
    // A quote after the start of a string that never closed was escaped in it, so reading
    // from there goes on as that string did; one inside a string that closed likewise.
    if (memo.unclosed_from != std::string_view::npos && pos >= memo.unclosed_from)
        return std::string_view::npos;
    // The closing quote itself, at `after - 1`, is left out, since a scan that starts on it reads
    // it as an opening one. For a string from 5 with `after` 20, position 12 gives 20 but position
    // 19 is read anew.
    if (memo.from != std::string_view::npos && (pos == memo.from || (memo.from < pos && pos + 1 < memo.after)))
        return memo.after;
    const size_t after = end_skip_spanning(text, pos, quote, true);
    if (after == std::string_view::npos)
        memo.unclosed_from = std::min(memo.unclosed_from, pos);
    else
        memo = {pos, after, memo.unclosed_from};
    return after;
}

size_t DefinitionEnds::Memo::nested_comment_end(size_t pos)
{
    if (const auto known = nested_comments.find(pos); known != nested_comments.end())
        return known->second;
    std::vector<size_t> open{pos};
    const auto unclosed = [&] {
        for (const size_t at : open)
            nested_comments[at] = std::string_view::npos;
        return std::string_view::npos;
    };
    for (size_t i = pos + 2;;) {
        if (i + 1 >= text.size())
            return unclosed();
        const size_t hit = text.find_first_of("*/", i);
        if (hit == std::string_view::npos || hit + 1 >= text.size())
            return unclosed();
        if (text[hit] == '/' && text[hit + 1] == '*') {
            if (const auto known = nested_comments.find(hit); known != nested_comments.end()) {
                // An inner comment that never closes leaves everything around it open too, so the
                // whole stack is recorded as unclosed.
                if (known->second == std::string_view::npos)
                    return unclosed();
                i = known->second;
                continue;
            }
            open.push_back(hit);
            i = hit + 2;
        } else if (text[hit] == '*' && text[hit + 1] == '/') {
            nested_comments[open.back()] = hit + 2;
            open.pop_back();
            if (open.empty())
                return hit + 2;
            i = hit + 2;
        } else {
            i = hit + 1;
        }
    }
}

// Gives the position after the comment or string that starts at `pos`, npos when it never closes,
// or END_NO_TOKEN when none starts there. Line comments stop at their line feed, not after it, so
// that the caller still handles the line's end.
size_t DefinitionEnds::Memo::token_end(size_t pos)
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
            const size_t close = search("*/", pos + 2);
            return close == std::string_view::npos ? std::string_view::npos : close + 2;
        }
        return nested_comment_end(pos);
    }
    if (c == '"') {
        if (rust || shell)
            return spanning(pos, '"');
        // Tested before the one-line string, which would read the first two quotes as an empty
        // string.
        if (text.substr(pos, 3) == "\"\"\"") {
            const size_t close = search("\"\"\"", pos + 3);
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
                    // The byte after the backslash cannot close the literal: in `'\''` the quote
                    // at `pos + 2` is passed and the one at `pos + 3` closes.
                    if (text[i] == '\'' && i > pos + 2)
                        return i + 1;
                }
                return text.size();
            }
            if (pos + 1 < text.size()) {
                const unsigned char lead = static_cast<unsigned char>(text[pos + 1]);
                // The character's length in bytes, from its UTF-8 lead byte. For `'é'` the lead is
                // 0xC3, the width 2, the closing quote is expected at `pos + 3` and the result is
                // `pos + 4`. With no quote there, as in `'a,`, it is no character literal.
                const size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (pos + 1 + width < text.size() && text[pos + 1 + width] == '\'' && lead != '\'' && lead != '\n')
                    return pos + 2 + width;
            }
            return END_NO_TOKEN; // a lifetime or a label
        }
        if (shell) {
            const size_t close = search("'", pos + 1);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
        return end_skip_one_line(text, pos, '\'');
    }
    // The letter must begin a word: the `r` that ends `attr` opens no raw string. A plain `b"`
    // gives no token here, and its quote is read as a string at the next position. `r#type` is no
    // string either, as no quote follows the hash.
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
        // The string closes at the first quote followed by as many hashes as opened it.
        std::string closing(hashes + 1, '#');
        closing[0] = '"';
        const size_t quote = search(closing, i + 1);
        return quote == std::string_view::npos ? std::string_view::npos : quote + 1 + hashes;
    }
    if (shell && c == '#' && (pos == 0 || is_blank(text[pos - 1]) || text[pos - 1] == ';')) {
        const size_t newline = text.find('\n', pos);
        return newline == std::string_view::npos ? text.size() : newline;
    }
    if (c == '`' && language != CodeLanguage::Rust && language != CodeLanguage::C)
        return spanning(pos, '`');
    return END_NO_TOKEN;
}

// Finds the closer for the opener at `open_at`, and on the way records every inner pair, so a
// later scan that meets one looks it up. In `{a{b}c}` from 0, the table gets 2 with 4, then 0 with
// 6. Closers are counted without matching their shape: a `]` also closes a `(`.
size_t DefinitionEnds::Memo::bracket_close(size_t open_at, std::unordered_map<size_t, size_t>& table,
                                           std::string_view openers, std::string_view closers)
{
    if (const auto known = table.find(open_at); known != table.end())
        return known->second;
    std::vector<size_t> open{open_at};
    const auto unclosed = [&] {
        for (const size_t at : open)
            table[at] = std::string_view::npos;
        return std::string_view::npos;
    };
    for (size_t pos = open_at + 1; pos < text.size();) {
        const size_t after = token_end(pos);
        // A string or comment that never closes swallows the rest of the text, so none of the
        // brackets still open can close.
        if (after == std::string_view::npos)
            return unclosed();
        if (after != END_NO_TOKEN) {
            pos = after;
            continue;
        }
        const char c = text[pos];
        if (openers.find(c) != std::string_view::npos) {
            if (const auto known = table.find(pos); known != table.end()) {
                if (known->second == std::string_view::npos)
                    return unclosed();
                pos = known->second + 1;
                continue;
            }
            open.push_back(pos);
        } else if (closers.find(c) != std::string_view::npos) {
            table[open.back()] = pos;
            open.pop_back();
            if (open.empty())
                return pos;
        }
        ++pos;
    }
    return unclosed();
}

MaybeLine DefinitionEnds::Memo::brace_scan(const Start& s)
{
    size_t last_content = std::string_view::npos; // the position of the last content byte
    const auto content_line = [&] { return last_content == std::string_view::npos ? s.line : number_at(s, last_content); };
    for (size_t pos = s.offset; pos < text.size();) {
        const size_t after = token_end(pos);
        if (after == std::string_view::npos)
            return std::nullopt;
        if (after != END_NO_TOKEN) {
            pos = after;
            continue;
        }
        const char c = text[pos];
        if (c == '\n') {
            if (pos + 1 < text.size()) {
                // The next line is judged before the scan enters it, so a definition that stops
                // here ends on its last content and not on its neighbour. Blank lines inside
                // brackets do not get this far, as those are jumped over whole.
                const size_t k = line_of(pos + 1);
                if (blank(k))
                    return content_line();
                if (!end_continues_signature(line(k)) && indents[k] <= s.indent)
                    return content_line();
            }
            ++pos;
            continue;
        }
        if (is_blank(c)) {
            ++pos;
            continue;
        }
        last_content = pos;
        // Jumped as one piece, so a `;` or `{` among parameters does not end the definition. The
        // closer may stand lines below, hence it becomes the last content.
        if (c == '(' || c == '[') {
            const size_t close = bracket_close(pos, parens, "([", ")]");
            if (close == std::string_view::npos)
                return std::nullopt;
            last_content = close;
            pos = close + 1;
            continue;
        }
        if (c == ';')
            return number_at(s, pos);
        if (c == '{') {
            const size_t close = bracket_close(pos, braces, "{", "}");
            if (close == std::string_view::npos)
                return std::nullopt;
            size_t rest = close + 1;
            while (rest < text.size() && text[rest] != '\n' && is_blank(text[rest]))
                ++rest;
            const char r = rest < text.size() ? text[rest] : '\n';
            // A word, `.` or `?` after the brace on the same line means the expression goes on: in
            // `const X: u8 = if A { 1 } else { 2 };` the first `}` is followed by `else`, and the
            // `;` gives the end.
            const bool goes_on = r != '\n' && (is_ident_char(r) || r == '.' || r == '?');
            if (!goes_on)
                return number_at(s, close);
            last_content = close;
            pos = close + 1;
            continue;
        }
        ++pos;
    }
    // The text ran out with no end seen, which includes a last line without `;` or braces.
    return std::nullopt;
}

} // namespace quarnel::tools
