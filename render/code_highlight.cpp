// render/code_highlight.cpp: the one-pass lexer of a code line.

#include "render/code_highlight.h"

#include "text/char_class.h"

#include <array>

#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::render {
namespace {

// Colours one line of code in a single pass from left to right and appends the result to the
// caller's string. A diff line is coloured whole by its first byte; for other languages a
// LineLexer first finishes what the preceding line left open, then steps through the rest.
// Recognised tokens are written as they are met, each after the plain text gathered before it, so
// the output keeps the order of the source. HighlightState is the only memory between lines, so
// the lines of a block must be passed in order with the same state object.
constexpr bool is_word_byte(char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_'; }
// The bytes after which a '#' marker may start a comment. '\v' is not among them, though is_blank
// accepts it.
constexpr bool is_comment_gap(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Tests one bit of a 256-bit set kept in four words: '#' is byte 35, so word 0, bit 35.
bool holds(const std::array<uint64_t, 4>& set, char c)
{
    // Without the unsigned cast, a byte from 0x80 up could turn negative where char is signed and
    // index outside the array.
    const auto byte = static_cast<unsigned char>(c);
    return (set[byte / 64] >> (byte % 64)) & 1u;
}

// Also true when `pos` is at or past the end, so a here-string opener may be the last thing on its
// line.
bool only_white_space_after(std::string_view line, size_t pos)
{
    for (; pos < line.size(); ++pos)
        if (!is_blank(line[pos]))
            return false;
    return true;
}

// The end of a one-line string opened at `pos`: after its closing quote, or the line's end.
size_t string_end(std::string_view line, size_t pos, const HighlightLanguage& language)
{
    // The closer must be this same byte, so the apostrophe in "it's" does not end a double-quoted
    // string.
    const char quote = line[pos];
    size_t i = pos + 1;
    while (i < line.size()) {
        const char c = line[i];
        if (language.powershell_rules) {
            if (quote == '\'' && c == '\'') {
                if (i + 1 < line.size() && line[i + 1] == '\'') {
                    // A doubled quote stands for one quote inside the string. In 'it''s' the pair
                    // at 3 and 4 is skipped, and the quote at 6 closes the string, giving 7.
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            if (quote != '\'' && c == '`') {
                // The backtick escapes the next byte, except in single-quoted strings. A backslash
                // is ordinary under these rules, so "C:\" closes at its last quote.
                i += 2;
                continue;
            }
        } else if (c == '\\') {
            // Skips the escaped byte so that an escaped quote does not close the string. A
            // backslash at the very end moves `i` past the size; the loop then stops and the
            // line's size is returned.
            i += 2;
            continue;
        }
        if (c == quote)
            return i + 1;
        ++i;
    }
    return line.size();
}

// Lexes a line in plain mode from `pos`. Plain text is gathered and written in runs.
class LineLexer {
public:
    // The lexer keeps references and views, so everything passed in must outlive it. It is built
    // anew for each line.
    LineLexer(std::string_view line, const HighlightLanguage& language, HighlightState& state,
              const StyleRoles& roles, std::string_view base, std::string& out)
        : m_line(line), m_language(language), m_state(state), m_roles(roles), m_base(base), m_out(out)
    {
        // The bytes a line comment can start with, so that other bytes skip the marker list.
        const std::string_view markers = language.line_comments;
        // A marker begins at the start of the list or after a space: "# ;" enters '#' and ';',
        // while "//" enters '/' once.
        for (size_t i = 0; i < markers.size(); ++i)
            if (markers[i] != ' ' && (i == 0 || markers[i - 1] == ' ')) {
                const auto byte = static_cast<unsigned char>(markers[i]);
                m_comment_starts[byte / 64] |= 1ull << (byte % 64);
            }
        for (const char quote : language.quotes) {
            const auto byte = static_cast<unsigned char>(quote);
            m_quote_bytes[byte / 64] |= 1ull << (byte % 64);
        }
    }

    // Writes the bytes from `start` up to `end` as one coloured token. In "x = 5", token(4, 5)
    // first writes "x = " plain, then the coloured 5, and leaves m_plain at 5.
    void token(size_t start, size_t end, TokenRole role)
    {
        // Must come before the token is pushed, or the plain text in front of it would land behind
        // it.
        flush(start);
        highlight_push_token(m_line.substr(start, end - start), role, m_roles, m_base, m_out);
        m_plain = end;
    }

    void flush(size_t upto)
    {
        if (upto > m_plain)
            text::push_sanitized_text(m_line.substr(m_plain, upto - m_plain), m_out);
        // Moves on even when nothing was pending, so no byte is written twice.
        m_plain = upto;
    }

    // The part of a line that finishes a construct left open by the previous line. Answers
    // where plain lexing goes on, or the line's size when the line is done.
    size_t finish_open(size_t pos)
    {
        switch (m_state.mode) {
        case HIGHLIGHT_BLOCK_COMMENT: {
            // An empty closer would be found at `pos` at once and give an empty token, so the mode
            // is dropped instead.
            if (m_language.block_close.empty()) {
                m_state.mode = HIGHLIGHT_PLAIN;
                return pos;
            }
            const size_t close = m_line.find(m_language.block_close, pos);
            if (close == std::string_view::npos) {
                // The mode is left as it is, so the next line looks for the closer again.
                token(pos, m_line.size(), TokenRole::Comment);
                return m_line.size();
            }
            const size_t end = close + m_language.block_close.size();
            token(pos, end, TokenRole::Comment);
            m_state.mode = HIGHLIGHT_PLAIN;
            return end;
        }
        case HIGHLIGHT_TRIPLE_STRING: {
            // The remembered quote decides the closer: a string opened with three double quotes
            // runs on past three single ones.
            const char q = static_cast<char>(m_state.quote);
            const char triple[3] = {q, q, q};
            const size_t close = m_line.find(std::string_view(triple, 3), pos);
            if (close == std::string_view::npos) {
                token(pos, m_line.size(), TokenRole::Literal);
                return m_line.size();
            }
            token(pos, close + 3, TokenRole::Literal);
            m_state.mode = HIGHLIGHT_PLAIN;
            return close + 3;
        }
        case HIGHLIGHT_HERE_STRING:
            // The closer counts only as the first two bytes of the line; an indented one is still
            // content. What follows it, such as a pipe, is lexed as plain code.
            if (m_line.size() >= 2 && m_line[0] == static_cast<char>(m_state.quote) && m_line[1] == '@') {
                token(0, 2, TokenRole::Literal);
                m_state.mode = HIGHLIGHT_PLAIN;
                return 2;
            }
            token(0, m_line.size(), TokenRole::Literal);
            return m_line.size();
        default:
            // A mode byte outside the known ones falls back to plain lexing.
            m_state.mode = HIGHLIGHT_PLAIN;
            return pos;
        }
    }

    // Whether a comment to the line's end starts at `pos`, which must lie inside the line.
    bool line_comment_at(size_t pos) const
    {
        if (!holds(m_comment_starts, m_line[pos]))
            return false;
        const std::string_view markers = m_language.line_comments;
        for (size_t start = 0; start < markers.size();) {
            size_t end = markers.find(' ', start);
            if (end == std::string_view::npos)
                end = markers.size();
            const std::string_view marker = markers.substr(start, end - start);
            // Advanced before the tests below, because their `continue` would otherwise examine
            // the same marker forever.
            start = end + 1;
            if (marker.empty() || !m_line.substr(pos).starts_with(marker))
                continue;
            // A '#' inside a word is no comment: "a#b" stays code, "a #b" does not. Other markers,
            // such as "//", need no gap before them.
            if (marker[0] == '#' && pos > 0 && !is_comment_gap(m_line[pos - 1]))
                continue;
            return true;
        }
        return false;
    }

    // One step of plain lexing at `pos`; answers the next position.
    size_t step(size_t pos)
    {
        // Needs `pos` inside the line. The order of the tests matters, since longer openers share
        // their first bytes with shorter ones; a construct that does not apply falls through to
        // the next test.
        const std::string_view rest = m_line.substr(pos);
        const char c = m_line[pos];
        // Tested before line comments because Lua's "--[[" also begins with the line marker "--".
        if (!m_language.block_open.empty() && c == m_language.block_open[0] && rest.starts_with(m_language.block_open)) {
            const size_t close = m_line.find(m_language.block_close, pos + m_language.block_open.size());
            if (close == std::string_view::npos) {
                token(pos, m_line.size(), TokenRole::Comment);
                m_state.mode = HIGHLIGHT_BLOCK_COMMENT;
                return m_line.size();
            }
            const size_t end = close + m_language.block_close.size();
            token(pos, end, TokenRole::Comment);
            return end;
        }
        if (line_comment_at(pos)) {
            token(pos, m_line.size(), TokenRole::Comment);
            return m_line.size();
        }
        // Comes before the quote test, which would read the quote after '@' as a one-line string.
        // With anything but blanks after the quote, it is no here-string opener.
        if (m_language.powershell_rules && c == '@' && rest.size() >= 2 && (rest[1] == '\'' || rest[1] == '"') &&
            only_white_space_after(m_line, pos + 2)) {
            token(pos, m_line.size(), TokenRole::Literal);
            m_state = {HIGHLIGHT_HERE_STRING, static_cast<uint8_t>(rest[1])};
            return m_line.size();
        }
        // Comes before the single quotes, or the first two of the three would be taken as an empty
        // string.
        if (m_language.triple_quotes && rest.size() >= 3 && (c == '"' || c == '\'') && rest[1] == c && rest[2] == c) {
            const size_t close = m_line.find(rest.substr(0, 3), pos + 3);
            if (close == std::string_view::npos) {
                token(pos, m_line.size(), TokenRole::Literal);
                m_state = {HIGHLIGHT_TRIPLE_STRING, static_cast<uint8_t>(c)};
                return m_line.size();
            }
            token(pos, close + 3, TokenRole::Literal);
            return close + 3;
        }
        if (m_language.powershell_rules && c == '$') {
            // No result, as for "$(" or "$1", leaves the '$' to the tests below, where it becomes
            // plain text.
            if (const std::optional<DollarToken> variable = highlight_scan_dollar(m_line, pos)) {
                token(pos, variable->end, variable->role);
                return variable->end;
            }
        }
        if (holds(m_quote_bytes, c)) {
            // For character literals, '\n' passes by its backslash and 'a' by the quote two bytes
            // on. In "&'a str" neither holds, so the quote stays plain and the rest of the line is
            // not swallowed as a string.
            const bool opens = !(m_language.char_literal_form && c == '\'') ||
                               (pos + 1 < m_line.size() && m_line[pos + 1] == '\\') ||
                               (pos + 2 < m_line.size() && m_line[pos + 2] == '\'');
            if (opens) {
                const size_t end = string_end(m_line, pos, m_language);
                token(pos, end, TokenRole::Literal);
                return end;
            }
        }
        if (pos == 0 || !is_word_byte(m_line[pos - 1])) {
            if (text::is_ascii_digit(c)) {
                size_t end = pos + 1;
                // Letters, '_' and '.' belong to the number, so 0xFF, 1_000 and 10px are one token
                // each. A sign ends it: 1e-5 gives "1e", a plain '-' and "5".
                while (end < m_line.size() && (is_word_byte(m_line[end]) || m_line[end] == '.'))
                    ++end;
                token(pos, end, TokenRole::Literal);
                return end;
            }
            if (text::is_ascii_letter(c) || c == '_') {
                // The word is consumed whole, keyword or not, so the digit in x1 is never coloured
                // as a number.
                size_t end = pos + 1;
                while (end < m_line.size() && is_word_byte(m_line[end]))
                    ++end;
                // Other words are the base style: they stay in the plain run.
                if (highlight_keyword_listed(m_language, m_line.substr(pos, end - pos)))
                    token(pos, end, TokenRole::Keyword);
                return end;
            }
        }
        // Steps over a whole decoded character, so the next step does not begin inside a
        // multi-byte one.
        return pos + text::utf8_decode_at(m_line, pos).length;
    }

    void run()
    {
        // When the open construct fills the line, finish_open answers the line's size and the loop
        // does not run.
        size_t pos = m_state.mode != HIGHLIGHT_PLAIN ? finish_open(0) : 0;
        while (pos < m_line.size())
            pos = step(pos);
        // Writes the plain text after the last token, which no later token would flush.
        flush(m_line.size());
    }

private:
    std::string_view m_line;
    const HighlightLanguage& m_language;
    // The caller's own state, so a mode set here is still in force when the next line is lexed.
    HighlightState& m_state;
    const StyleRoles& m_roles;
    std::string_view m_base;
    std::string& m_out;
    // Where the unwritten plain text starts; the bytes before it are already in m_out.
    size_t m_plain = 0;
    // Bytes that may start a line comment, and the quote bytes: sets of 256 bits.
    std::array<uint64_t, 4> m_comment_starts{};
    std::array<uint64_t, 4> m_quote_bytes{};
};

} // namespace

std::string_view token_role_style(const StyleRoles& roles, TokenRole role)
{
    switch (role) {
    case TokenRole::Keyword:
        return roles.keyword;
    case TokenRole::Literal:
        return roles.literal;
    case TokenRole::Comment:
        return roles.comment;
    case TokenRole::Heading:
        return roles.heading;
    case TokenRole::Added:
        return roles.added;
    case TokenRole::Removed:
        return roles.removed;
    case TokenRole::Code:
        return roles.code;
    }
    // Reached only by a value outside the enum; the text is then written with no colour of its
    // own.
    return {};
}

void highlight_push_token(std::string_view text, TokenRole role, const StyleRoles& roles, std::string_view base,
                          std::string& out)
{
    // The base style is already in force, so neither an escape nor a reset is needed.
    if (role == TokenRole::Code) {
        text::push_sanitized_text(text, out);
        return;
    }
    out += token_role_style(roles, role);
    text::push_sanitized_text(text, out);
    out += roles.reset;
    // The reset ends the caller's style too, so it is put back for the text that follows.
    out += base;
}

namespace {

// Whether `word` stands in the space-separated list as a whole entry: one search of the list
// instead of a comparison per entry.
bool listed_whole(std::string_view list, std::string_view word)
{
    // Candidates are entries of the word's length that begin with its first byte; only they are
    // compared whole.
    for (size_t at = list.find(word.front()); at != std::string_view::npos; at = list.find(word.front(), at + 1)) {
        // `word` must not be empty, since its first byte drives the search. For "done" in "do
        // done", the hit at 0 ends at 4, where no space stands, and is passed over; the hit at 3
        // ends at the list's end and matches.
        const size_t end = at + word.size();
        if ((at > 0 && list[at - 1] != ' ') || end > list.size() || (end < list.size() && list[end] != ' '))
            continue;
        if (list.substr(at, word.size()) == word)
            return true;
    }
    return false;
}

// The size of the stack buffer for a lower-case copy; longer words are compared without one.
constexpr size_t FOLDED_WORD_MAX = 32;

} // namespace

bool highlight_keyword_listed(const HighlightLanguage& language, std::string_view word)
{
    // The filter can let an unlisted word through but, when built from this list with the same
    // folding, does not reject a listed one. The searches below therefore decide.
    if (!keyword_filter_may_hold(language.keyword_filter, word, language.ignore_case))
        return false;
    const std::string_view list = language.keywords;
    if (!word.empty() && !language.ignore_case)
        return listed_whole(list, word);
    if (!word.empty() && word.size() <= FOLDED_WORD_MAX) {
        // Case-blind records write their keywords in lower case.
        char folded[FOLDED_WORD_MAX];
        for (size_t i = 0; i < word.size(); ++i)
            folded[i] = text::ascii_lower(word[i]);
        return listed_whole(list, std::string_view(folded, word.size()));
    }
    // Left for an empty word, whose first byte listed_whole could not read, and for case-blind
    // words too long for the buffer.
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view keyword = list.substr(pos, end - pos);
        if (language.ignore_case ? text::ascii_equal_nocase(keyword, word) : keyword == word)
            return true;
        pos = end + 1;
    }
    return false;
}

std::optional<DollarToken> highlight_scan_dollar(std::string_view line, size_t pos)
{
    if (pos + 1 >= line.size())
        return std::nullopt;
    const char next = line[pos + 1];
    if (next == '{') {
        // An unclosed "${" takes the rest of the line. In "${a}" the brace is found at 3, so the
        // token ends at 4.
        const size_t close = line.find('}', pos + 2);
        return DollarToken{close == std::string_view::npos ? line.size() : close + 1, TokenRole::Heading};
    }
    if (!text::is_ascii_letter(next) && next != '_')
        return std::nullopt;
    size_t end = pos + 1;
    // The colon keeps a scoped name such as $env:PATH in one token.
    while (end < line.size() && (is_word_byte(line[end]) || line[end] == ':'))
        ++end;
    const std::string_view name = line.substr(pos + 1, end - pos - 1);
    // The whole name is compared: $True is a keyword, $trueish is not.
    const bool constant = text::ascii_equal_nocase(name, "null") || text::ascii_equal_nocase(name, "true") ||
                          text::ascii_equal_nocase(name, "false");
    return DollarToken{end, constant ? TokenRole::Keyword : TokenRole::Heading};
}

void highlight_code_line(std::string_view line, const HighlightLanguage& language, HighlightState& state,
                         const StyleRoles& roles, std::string_view base, std::string& out)
{
    if (language.diff_lines) {
        // Nothing is written for an empty line, and its first byte must not be read.
        if (line.empty())
            return;
        // Only the first byte counts, so a "+++" file header is coloured as added and "@@" as a
        // keyword. `state` is left alone, since no diff line depends on another.
        const TokenRole role = line[0] == '+'   ? TokenRole::Added
                               : line[0] == '-' ? TokenRole::Removed
                               : line[0] == '@' ? TokenRole::Keyword
                                                : TokenRole::Code;
        highlight_push_token(line, role, roles, base, out);
        return;
    }
    LineLexer(line, language, state, roles, base, out).run();
}

} // namespace quarnel::render
