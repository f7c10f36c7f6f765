// Definition ends: the scan from a definition's first line by the language's rule, with what each
// scan learns about the file kept for the scans of its other definitions.
#include "tools/index/symbols/ends.h"

#include "tools/index/symbols.h"
#include "tools/index/symbols/line_parse.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarnel::tools {

namespace {

using text::CodeLanguage;
using symscan::is_blank;
using symscan::is_ident_char;

using MaybeLine = std::optional<uint32_t>;

size_t end_indent(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && is_blank(line[n]))
        ++n;
    return n;
}

std::string_view end_first_word(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t to = from;
    while (to < line.size() && is_ident_char(line[to]))
        ++to;
    return line.substr(from, to - from);
}

std::string_view end_last_word(std::string_view line)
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

EndLines end_after_first(const EndStart& s)
{
    const size_t newline = s.text.find('\n', s.offset);
    return {s.text, newline == std::string_view::npos ? std::string_view::npos : newline + 1, s.line};
}

bool end_is_definition(CodeLanguage language, std::string_view line)
{
    return line.size() <= SYMBOL_LINE_MAX && symbol_of_line(language, line).has_value();
}

// Where the quoted token that opens at `pos` ends (the position after it), for quotes that may
// span lines: a backslash skips the byte after it. npos when it never closes.
size_t end_skip_spanning(std::string_view text, size_t pos, char quote, bool escapes)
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
size_t end_skip_one_line(std::string_view text, size_t pos, char quote)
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

constexpr size_t END_NO_TOKEN = std::string_view::npos - 1;

bool end_continues_signature(std::string_view line)
{
    const size_t first = end_indent(line);
    if (first < line.size() && std::strchr("{)]}.:=-+|&?<>,*/", line[first]) != nullptr)
        return true;
    return end_first_word(line) == "where";
}

size_t end_hashes(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t n = from;
    while (n < line.size() && line[n] == '#')
        ++n;
    return n - from;
}

uint32_t end_markdown(const EndStart& s)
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

constexpr size_t END_NONE = std::string_view::npos;
constexpr size_t END_UNKNOWN = std::string_view::npos - 1;

} // namespace

struct DefinitionEnds::Memo {
    // A tree of minima over the file's lines, answering "the first line from here whose value is at
    // most this", so a scan that walks lines until one at or left of its indentation takes one look.
    class EndLineMinima {
    public:
        explicit EndLineMinima(std::vector<size_t> values)
        {
            while (m_width < values.size())
                m_width *= 2;
            m_tree.assign(2 * m_width, NONE);
            std::copy(values.begin(), values.end(), m_tree.begin() + static_cast<std::ptrdiff_t>(m_width));
            for (size_t node = m_width; node-- > 1;)
                m_tree[node] = std::min(m_tree[2 * node], m_tree[2 * node + 1]);
        }

        // The first index at or after `from` whose value is at most `limit`; npos when none.
        size_t first_at_most(size_t from, size_t limit) const { return descend(1, 0, m_width, from, limit); }

        static constexpr size_t NONE = std::string_view::npos;

    private:
        size_t descend(size_t node, size_t low, size_t high, size_t from, size_t limit) const
        {
            if (high <= from || m_tree[node] > limit)
                return std::string_view::npos;
            if (high - low == 1)
                return low;
            const size_t mid = low + (high - low) / 2;
            const size_t left = descend(2 * node, low, mid, from, limit);
            return left != std::string_view::npos ? left : descend(2 * node + 1, mid, high, from, limit);
        }

        size_t m_width = 1;
        std::vector<size_t> m_tree;
    };

    CodeLanguage language;
    std::string_view text;
    std::vector<size_t> starts;  // where each line starts; the text after a last line feed is a line
    std::vector<size_t> indents; // each line's leading blanks

    // Where the bracket opened at a position closes (END_NONE: never), one table per kind.
    std::unordered_map<size_t, size_t> braces;
    std::unordered_map<size_t, size_t> parens;
    std::unordered_map<size_t, size_t> nested_comments;
    std::unordered_map<size_t, size_t> py_brackets;

    // The last search for each closing text: from where, and what it found.
    struct Search {
        size_t from = std::string_view::npos;
        size_t found = 0;
    };
    std::unordered_map<std::string, Search> searches;
    // Strings that may span lines and escape their quote: the last one read, and the first
    // opening from which none closed (none opening after it closes either).
    struct Spanning {
        size_t from = std::string_view::npos;
        size_t after = 0;
        size_t unclosed_from = std::string_view::npos;
    };
    Spanning spanning_double;
    Spanning spanning_backtick;

    std::optional<EndLineMinima> content_lines;    // indentation of lines not blank
    std::optional<EndLineMinima> definition_lines; // indentation of lines that start a definition
    std::vector<size_t> last_content_upto;      // the last non-blank line at or before each line

    // Python: the next line fed to the bracket count after each line, the line each line's walk
    // leaves at depth zero, and the last search for each triple quote.
    std::vector<size_t> py_next_fed;
    std::vector<size_t> py_line_walk;
    Search py_triple_double;
    Search py_triple_single;

    Memo(CodeLanguage language_in, std::string_view text_in) : language(language_in), text(text_in)
    {
        starts.push_back(0);
        for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
            starts.push_back(at + 1);
        indents.resize(starts.size());
        for (size_t k = 0; k < starts.size(); ++k)
            indents[k] = end_indent(line(k));
        last_content_upto.resize(starts.size());
        size_t last = END_NONE;
        for (size_t k = 0; k < starts.size(); ++k) {
            if (!blank(k))
                last = k;
            last_content_upto[k] = last;
        }
    }

    size_t line_end(size_t k) const { return k + 1 < starts.size() ? starts[k + 1] - 1 : text.size(); }
    std::string_view line(size_t k) const { return text.substr(starts[k], line_end(k) - starts[k]); }
    bool blank(size_t k) const { return starts[k] + indents[k] == line_end(k); }
    size_t line_of(size_t pos) const
    {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
    }

    // A definition being ended: where it starts and how its lines are numbered.
    struct Start {
        size_t offset;
        size_t first_line; // index into `starts` of the line holding `offset`
        uint32_t line;
        std::string_view first;
        size_t indent;
        // The number the scan gives line `k`, counted on from the first line as it counts.
        uint32_t number(size_t k) const { return line + static_cast<uint32_t>(k - first_line); }
    };

    uint32_t number_at(const Start& s, size_t pos) const { return s.number(line_of(pos)); }

    // The last non-blank line after the first before line `k` (all of them when `k` is past the
    // end), as the scans' last line with content; the first line when there is none.
    uint32_t last_content_before(const Start& s, size_t k) const
    {
        if (k <= s.first_line + 1)
            return s.line;
        const size_t last = last_content_upto[std::min(k, starts.size()) - 1];
        return last != END_NONE && last > s.first_line ? s.number(last) : s.line;
    }

    size_t search(std::string_view closing, size_t from)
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

    size_t spanning(size_t pos, char quote)
    {
        Spanning& memo = quote == '"' ? spanning_double : spanning_backtick;
        // A quote after the start of a string that never closed was escaped in it, so reading
        // from there goes on as that string did; one inside a string that closed likewise.
        if (memo.unclosed_from != std::string_view::npos && pos >= memo.unclosed_from)
            return std::string_view::npos;
        if (memo.from != std::string_view::npos && (pos == memo.from || (memo.from < pos && pos + 1 < memo.after)))
            return memo.after;
        const size_t after = end_skip_spanning(text, pos, quote, true);
        if (after == std::string_view::npos)
            memo.unclosed_from = std::min(memo.unclosed_from, pos);
        else
            memo = {pos, after, memo.unclosed_from};
        return after;
    }

    // After the nested comment that opens at `pos` (at least four bytes before the end); npos
    // when it never closes.
    size_t nested_comment_end(size_t pos)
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

    // When a skipped token opens at `pos`, the position after it (npos when it runs to the end of
    // the text); END_NO_TOKEN when the byte is an ordinary one.
    size_t token_end(size_t pos)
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
                const size_t close = search("'", pos + 1);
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

    // Where the bracket opened at `open` closes, counting only its own kind outside strings and
    // comments; npos when it never closes. Each bracket met on the way is remembered too, so no
    // stretch of the file is counted twice.
    size_t bracket_close(size_t open_at, std::unordered_map<size_t, size_t>& table, std::string_view openers,
                         std::string_view closers)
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

    MaybeLine brace_scan(const Start& s)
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
                const bool goes_on = r != '\n' && (is_ident_char(r) || r == '.' || r == '?');
                if (!goes_on)
                    return number_at(s, close);
                last_content = close;
                pos = close + 1;
                continue;
            }
            ++pos;
        }
        return std::nullopt;
    }

    const EndLineMinima& content_minima()
    {
        if (!content_lines) {
            std::vector<size_t> values(starts.size(), EndLineMinima::NONE);
            for (size_t k = 0; k < starts.size(); ++k)
                if (!blank(k))
                    values[k] = indents[k];
            content_lines.emplace(std::move(values));
        }
        return *content_lines;
    }

    const EndLineMinima& definition_minima()
    {
        if (!definition_lines) {
            std::vector<size_t> values(starts.size(), EndLineMinima::NONE);
            for (size_t k = 0; k < starts.size(); ++k)
                if (!blank(k) && end_is_definition(language, line(k)))
                    values[k] = indents[k];
            definition_lines.emplace(std::move(values));
        }
        return *definition_lines;
    }

    // The lines after the first: none when the first line is the text's last.
    bool has_next_line(const Start& s) const { return s.first_line + 1 < starts.size(); }

    // Until the next definition at or left of the first line's indentation.
    uint32_t fallback(const Start& s)
    {
        if (!has_next_line(s))
            return s.line;
        const size_t next = definition_minima().first_at_most(s.first_line + 1, s.indent);
        return last_content_before(s, next == EndLineMinima::NONE ? starts.size() : next);
    }

    uint32_t braces_then_fallback(const Start& s)
    {
        if (const MaybeLine end = brace_scan(s))
            return *end;
        return fallback(s);
    }

    // Ends on the first line at or left of the first line's indentation when it is an "end" at it.
    MaybeLine keyword_rule(const Start& s)
    {
        if (!has_next_line(s))
            return std::nullopt;
        const size_t next = content_minima().first_at_most(s.first_line + 1, s.indent);
        if (next == EndLineMinima::NONE)
            return std::nullopt;
        if (indents[next] == s.indent && end_first_word(line(next)) == "end")
            return s.number(next);
        return std::nullopt;
    }

    uint32_t shell(const Start& s)
    {
        if (const MaybeLine end = brace_scan(s))
            return *end;
        if (!has_next_line(s))
            return s.line;
        const size_t next = content_minima().first_at_most(s.first_line + 1, s.indent);
        return last_content_before(s, next == EndLineMinima::NONE ? starts.size() : next);
    }

    // Python counts brackets and triple-quoted strings on the lines that are neither blank nor
    // comments; those lines, and the definition's own, are the ones "fed" to the count.
    bool py_fed(size_t k) const { return !blank(k) && text[starts[k] + indents[k]] != '#'; }

    size_t py_next_fed_after(size_t k)
    {
        if (py_next_fed.empty()) {
            py_next_fed.assign(starts.size(), END_NONE);
            for (size_t j = starts.size() - 1; j-- > 0;)
                py_next_fed[j] = py_fed(j + 1) ? j + 1 : py_next_fed[j + 1];
        }
        return py_next_fed[k];
    }

    // Where the triple quote that closes a string opened before `from` on line `k` stands; npos
    // when none does. The rest of line `k` is read first, as only its own walk reads that line.
    size_t py_triple_close(size_t from, size_t k, char quote)
    {
        const char closing_chars[] = {quote, quote, quote};
        const std::string_view closing(closing_chars, 3);
        const size_t end = line_end(k);
        if (from < end) {
            const size_t hit = text.substr(from, end - from).find(closing);
            if (hit != std::string_view::npos)
                return from + hit;
        }
        const size_t first = py_next_fed_after(k);
        if (first == END_NONE)
            return std::string_view::npos;
        Search& last = quote == '"' ? py_triple_double : py_triple_single;
        if (last.from != std::string_view::npos && last.from <= first &&
            (last.found == std::string_view::npos || starts[first] <= last.found))
            return last.found;
        size_t found = std::string_view::npos;
        for (size_t j = first; j != END_NONE; j = py_next_fed_after(j)) {
            const size_t hit = line(j).find(closing);
            if (hit != std::string_view::npos) {
                found = starts[j] + hit;
                break;
            }
        }
        last = {first, found};
        return found;
    }

    // One step of Python's walk at `i` on line `k` outside strings: moves past a string or a
    // comment and answers true, or answers false for an ordinary byte. A triple-quoted string
    // that never closes leaves `i` at npos.
    bool py_skip(size_t& i, size_t& k)
    {
        const size_t end = line_end(k);
        const char c = text[i];
        if ((c == '"' || c == '\'') && i + 2 < end && text[i + 1] == c && text[i + 2] == c) {
            const size_t close = py_triple_close(i + 3, k, c);
            if (close == std::string_view::npos) {
                i = std::string_view::npos;
                return true;
            }
            i = close + 3;
            k = line_of(close);
            return true;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < end && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            i = j + 1;
            return true;
        }
        if (c == '#') {
            i = end;
            return true;
        }
        return false;
    }

    // Where the Python bracket opened at `open_at` on line `k` closes; npos when never.
    size_t py_bracket_close(size_t open_at, size_t k)
    {
        if (const auto known = py_brackets.find(open_at); known != py_brackets.end())
            return known->second;
        std::vector<size_t> open{open_at};
        const auto unclosed = [&] {
            for (const size_t at : open)
                py_brackets[at] = std::string_view::npos;
            return std::string_view::npos;
        };
        for (size_t i = open_at + 1;;) {
            if (i >= line_end(k)) {
                k = py_next_fed_after(k);
                if (k == END_NONE)
                    return unclosed();
                i = starts[k];
                continue;
            }
            if (py_skip(i, k)) {
                if (i == std::string_view::npos)
                    return unclosed();
                continue;
            }
            const char c = text[i];
            if (c == '(' || c == '[' || c == '{') {
                if (const auto known = py_brackets.find(i); known != py_brackets.end()) {
                    if (known->second == std::string_view::npos)
                        return unclosed();
                    i = known->second + 1;
                    k = line_of(known->second);
                    continue;
                }
                open.push_back(i);
            } else if (c == ')' || c == ']' || c == '}') {
                py_brackets[open.back()] = i;
                open.pop_back();
                if (open.empty())
                    return i;
            }
            ++i;
        }
    }

    // Walks from `i` on line `k` with nothing open to the end of the line where nothing is open
    // again: that line, or npos when something opened never closes.
    size_t py_walk_line(size_t i, size_t k)
    {
        while (i < line_end(k)) {
            if (py_skip(i, k)) {
                if (i == std::string_view::npos)
                    return std::string_view::npos;
                continue;
            }
            const char c = text[i];
            if (c == '(' || c == '[' || c == '{') {
                const size_t close = py_bracket_close(i, k);
                if (close == std::string_view::npos)
                    return std::string_view::npos;
                i = close + 1;
                k = line_of(close);
                continue;
            }
            ++i;
        }
        return k;
    }

    size_t py_walk_from_line(size_t k)
    {
        if (py_line_walk.empty())
            py_line_walk.assign(starts.size(), END_UNKNOWN);
        if (py_line_walk[k] == END_UNKNOWN)
            py_line_walk[k] = py_walk_line(starts[k], k);
        return py_line_walk[k];
    }

    uint32_t python(const Start& s)
    {
        for (size_t at = py_walk_line(s.offset, s.first_line);;) {
            if (at == std::string_view::npos) // open to the end: every line with content counts
                return last_content_before(s, starts.size());
            const size_t next = py_next_fed_after(at);
            if (next == END_NONE || indents[next] <= s.indent)
                return s.number(at);
            at = py_walk_from_line(next);
        }
    }

    // A directive runs on while its lines end in a backslash.
    std::vector<size_t> directive_stops; // the first line at or after each that ends without one

    uint32_t preprocessor(const Start& s)
    {
        const std::string_view first = symscan::trim_blanks(s.first);
        if (first.empty() || first.back() != '\\' || !has_next_line(s))
            return s.line;
        if (directive_stops.empty()) {
            directive_stops.assign(starts.size(), starts.size() - 1);
            for (size_t k = starts.size(); k-- > 0;) {
                const std::string_view trimmed = symscan::trim_blanks(line(k));
                const bool continued = !trimmed.empty() && trimmed.back() == '\\';
                directive_stops[k] = !continued || k + 1 == starts.size() ? k : directive_stops[k + 1];
            }
        }
        return s.number(directive_stops[s.first_line + 1]);
    }

    uint32_t by_language(const Start& s)
    {
        const std::string_view trimmed = symscan::trim_blanks(s.first);
        const EndStart plain{language, text, s.offset, s.line, s.first, s.indent};
        switch (language) {
        case CodeLanguage::None:
            return s.line;
        case CodeLanguage::Rust:
        case CodeLanguage::TypeScript:
        case CodeLanguage::Go:
        case CodeLanguage::Java:
            return braces_then_fallback(s);
        case CodeLanguage::Python:
            return python(s);
        case CodeLanguage::Other:
            if (trimmed.find('{') == std::string_view::npos &&
                (end_last_word(trimmed) == "do" || end_first_word(trimmed) == "function" ||
                 trimmed.starts_with("local function")))
                if (const MaybeLine end = keyword_rule(s))
                    return *end;
            return braces_then_fallback(s);
        case CodeLanguage::C:
            if (trimmed.starts_with('#'))
                return preprocessor(s);
            return braces_then_fallback(s);
        case CodeLanguage::Ruby:
            if (end_last_word(trimmed) == "end")
                return s.line;
            if (const MaybeLine end = keyword_rule(s))
                return *end;
            return fallback(s);
        case CodeLanguage::Shell:
            return shell(s);
        case CodeLanguage::Markdown:
            return end_markdown(plain);
        }
        return s.line;
    }
};

DefinitionEnds::DefinitionEnds(CodeLanguage language, std::string_view text) : m_language(language), m_text(text) {}

DefinitionEnds::~DefinitionEnds() = default;

DefinitionEnds::Memo& DefinitionEnds::memo()
{
    if (!m_memo)
        m_memo = std::make_unique<Memo>(m_language, m_text);
    return *m_memo;
}

uint32_t DefinitionEnds::end_line(size_t start_offset, uint32_t start_line)
{
    if (start_offset >= m_text.size())
        return start_line;
    Memo& memo_now = memo();
    const size_t newline = m_text.find('\n', start_offset);
    const std::string_view first = m_text.substr(
        start_offset, newline == std::string_view::npos ? std::string_view::npos : newline - start_offset);
    const Memo::Start start{start_offset, memo_now.line_of(start_offset), start_line, first, end_indent(first)};
    return std::max(memo_now.by_language(start), start_line);
}

size_t DefinitionEnds::line_start(uint64_t line)
{
    const std::vector<size_t>& starts = memo().starts;
    const uint64_t index = line == 0 ? 0 : line - 1;
    return index < starts.size() ? starts[index] : std::string_view::npos;
}

} // namespace quarnel::tools
