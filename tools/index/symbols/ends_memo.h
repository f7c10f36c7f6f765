// tools/index/symbols/ends_memo.h: what a DefinitionEnds finder keeps about its file between
// questions, shared by the finder's sources (ends.cpp, ends_brackets.cpp, ends_lines.cpp) and by
// nothing else. Used by one thread at a time, as its finder is.
#pragma once

#include "text/code_language.h"
#include "tools/index/symbols/ends.h"
#include "tools/index/symbols/line_parse.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::tools {

namespace endscan {

using MaybeLine = std::optional<uint32_t>;

// No such line (none before, none after) and, in the bracket tables, no close.
constexpr size_t END_NONE = std::string_view::npos;

inline size_t end_indent(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && symscan::is_blank(line[n]))
        ++n;
    return n;
}

inline std::string_view end_first_word(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t to = from;
    while (to < line.size() && symscan::is_ident_char(line[to]))
        ++to;
    return line.substr(from, to - from);
}

// Whether the symbol scanner takes `line` for the first line of a definition.
bool end_is_definition(text::CodeLanguage language, std::string_view line);

} // namespace endscan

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

    text::CodeLanguage language;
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

    // A directive runs on while its lines end in a backslash.
    std::vector<size_t> directive_stops; // the first line at or after each that ends without one

    // Makes the line tables (starts, indents, the last line with content); the other tables wait
    // for the first scan that needs them.
    Memo(text::CodeLanguage language_in, std::string_view text_in);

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
        return last != endscan::END_NONE && last > s.first_line ? s.number(last) : s.line;
    }

    // The lines after the first: none when the first line is the text's last.
    bool has_next_line(const Start& s) const { return s.first_line + 1 < starts.size(); }

    // The end by the rule of the file's language (ends.cpp).
    uint32_t by_language(const Start& s);

    // Brackets, comments and strings (ends_brackets.cpp).

    // Where `closing` next occurs at or after `from`; npos when it does not.
    size_t search(std::string_view closing, size_t from);
    // After the string that may span lines opening with `quote` at `pos`; npos when it never closes.
    size_t spanning(size_t pos, char quote);
    // After the nested comment that opens at `pos` (at least four bytes before the end); npos
    // when it never closes.
    size_t nested_comment_end(size_t pos);
    // When a skipped token opens at `pos`, the position after it (npos when it runs to the end of
    // the text); END_NO_TOKEN when the byte is an ordinary one.
    size_t token_end(size_t pos);
    // Where the bracket opened at `open` closes, counting only its own kind outside strings and
    // comments; npos when it never closes. Each bracket met on the way is remembered too, so no
    // stretch of the file is counted twice.
    size_t bracket_close(size_t open_at, std::unordered_map<size_t, size_t>& table, std::string_view openers,
                         std::string_view closers);
    // The end the bracket count finds: at a `;`, at a closing brace nothing follows on its line, or
    // before a blank line or one at or left of the first line's indentation that does not continue
    // the signature; none when something opened never closes or the text ends first.
    endscan::MaybeLine brace_scan(const Start& s);

    // Indentation and line walks (ends_lines.cpp).

    const EndLineMinima& content_minima();
    const EndLineMinima& definition_minima();
    // Until the next definition at or left of the first line's indentation.
    uint32_t fallback(const Start& s);
    uint32_t braces_then_fallback(const Start& s);
    // Ends on the first line at or left of the first line's indentation when it is an "end" at it.
    endscan::MaybeLine keyword_rule(const Start& s);
    uint32_t shell(const Start& s);

    // Python counts brackets and triple-quoted strings on the lines that are neither blank nor
    // comments; those lines, and the definition's own, are the ones "fed" to the count.
    bool py_fed(size_t k) const { return !blank(k) && text[starts[k] + indents[k]] != '#'; }
    size_t py_next_fed_after(size_t k);
    // Where the triple quote that closes a string opened before `from` on line `k` stands; npos
    // when none does. The rest of line `k` is read first, as only its own walk reads that line.
    size_t py_triple_close(size_t from, size_t k, char quote);
    // One step of Python's walk at `i` on line `k` outside strings: moves past a string or a
    // comment and answers true, or answers false for an ordinary byte. A triple-quoted string
    // that never closes leaves `i` at npos.
    bool py_skip(size_t& i, size_t& k);
    // Where the Python bracket opened at `open_at` on line `k` closes; npos when never.
    size_t py_bracket_close(size_t open_at, size_t k);
    // Walks from `i` on line `k` with nothing open to the end of the line where nothing is open
    // again: that line, or npos when something opened never closes.
    size_t py_walk_line(size_t i, size_t k);
    size_t py_walk_from_line(size_t k);
    uint32_t python(const Start& s);

    uint32_t preprocessor(const Start& s);
};

} // namespace quarnel::tools
