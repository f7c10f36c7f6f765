/*
 * Reads the quoted and expanding parts of words for `lex`. The readers start at or just after an
 * opening mark, add pieces to the word they are given and answer where reading goes on.
 * `double_quoted` and the skipping methods call `dollar` and `backtick`, which call them back or
 * start another lexer, so nesting is followed by recursion. Since the lexers share one result, a
 * command inside a substitution is recorded even where the word around it is thrown away.
 */
#include "agent/permissions/shell/shell_lexer_state.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace quarnel::agent::lexer_detail {

// Merges text into the last piece when the kind is the same, so `rm`, arriving letter by letter,
// ends as the single piece `is_plain` asks for. Unknown pieces stay apart, or `$a$b` would lose
// its two names.
void append_piece(LexWord& word, PieceKind kind, std::string_view text)
{
    if (!word.pieces.empty() && word.pieces.back().kind == kind && kind != PieceKind::Unknown) {
        word.pieces.back().text += text;
        return;
    }
    word.pieces.push_back(WordPiece{kind, std::string(text)});
}

// Commands of a substitution starting at `pos` (after its opening parenthesis); the position
// after its closing ')'.
size_t ShellLexer::nested(size_t pos)
{
    // Counting from 0 outermost, 64 nested `$(` are read and the 65th fails, which bounds the
    // recursion. The inner lexer reads the same text, so the position it answers is valid for the
    // caller.
    if (m_depth + 1 > SHELL_LEX_DEPTH_MAX) {
        fail("its substitutions nest too deeply to follow");
        return m_text.size();
    }
    ShellLexer inner(m_text, m_out, m_depth + 1);
    return inner.lex(pos, true);
}

// For text taken out of its place, such as an unescaped backtick body. Positions in it mean
// nothing to the caller, so none is answered, and it runs to its own end without waiting for a
// `)`.
void ShellLexer::lex_other_text(const std::string& text)
{
    if (m_depth + 1 > SHELL_LEX_DEPTH_MAX) {
        fail("its substitutions nest too deeply to follow");
        return;
    }
    ShellLexer inner(text, m_out, m_depth + 1);
    inner.lex(0, false);
}

size_t ShellLexer::ansi_c(size_t pos, LexWord& word)
{
    // pos is at the opening quote of $'...'.
    std::string out;
    size_t i = pos + 1;
    while (i < m_text.size() && m_text[i] != '\'') {
        const char c = m_text[i];
        if (c != '\\' || i + 1 >= m_text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char e = m_text[i + 1];
        // The backslash and its letter go together, so the quote in `\'` does not end the loop.
        i += 2;
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '?': out += '?'; break;
        case 'c':
            if (i < m_text.size())
                out += char(m_text[i++] & 0x1F);
            break;
        case 'x':
        case 'u':
        case 'U': {
            // `\x41` gives 4 * 16 + 1 = 65, an `A`. The eight digits of `\U` fill 32 bits exactly,
            // so `value` cannot overflow. Without a digit the two characters stay as written.
            const size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            uint32_t value = 0;
            size_t digits = 0;
            while (digits < most && text::hex_digit_value(at(i)) >= 0) {
                value = value * 16 + uint32_t(text::hex_digit_value(at(i)));
                ++i;
                ++digits;
            }
            if (digits == 0)
                out += std::string("\\") + e;
            else if (e == 'x')
                out += char(value);
            else
                text::utf8_push(out, value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                uint32_t value = uint32_t(e - '0');
                // Three octal digits at most: `\101` runs through 1, 8 and 65, while `\777` is 511
                // and keeps only its low byte, 255.
                for (int k = 0; k < 2 && at(i) >= '0' && at(i) <= '7'; ++k)
                    value = value * 8 + uint32_t(at(i++) - '0');
                out += char(value & 0xFF);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    if (i >= m_text.size()) {
        fail("a quote is not closed");
        return m_text.size();
    }
    append_piece(word, PieceKind::Quoted, out);
    return i + 1;
}

size_t ShellLexer::double_quoted(size_t pos, size_t limit, bool stop_at_quote, LexWord& word)
{
    // Inside "..." (stop_at_quote) or a here-document body: `\` escapes only $ ` \ newline (and "
    // in quotes); $ and ` expand.
    size_t i = pos;
    std::string run;
    // Runs before each expansion so that pieces keep their order: `"a$b"` gives Quoted `a`, then
    // Unknown `b`.
    const auto flush = [&] {
        if (!run.empty())
            append_piece(word, PieceKind::Quoted, run);
        run.clear();
    };
    while (i < limit && !failed()) {
        const char c = m_text[i];
        if (stop_at_quote && c == '"') {
            flush();
            // Lets `""` leave an empty Quoted piece; as a here-document's delimiter it would
            // otherwise not be seen as quoted.
            if (word.pieces.empty())
                append_piece(word, PieceKind::Quoted, "");
            return i + 1;
        }
        if (c == '\\' && i + 1 < limit) {
            const char n = m_text[i + 1];
            if (n == '\n') {
                i += 2;
                continue;
            }
            if (n == '$' || n == '`' || n == '\\' || (stop_at_quote && n == '"')) {
                run += n;
                i += 2;
                continue;
            }
            // Only the backslash is consumed, as a literal; the character after it gets its own
            // turn.
            run += c;
            ++i;
            continue;
        }
        if (c == '$' || c == '`') {
            flush();
            i = c == '$' ? dollar(i, word, true) : backtick(i, word);
            continue;
        }
        run += c;
        ++i;
    }
    flush();
    // Reaching `limit` is the normal end of a here-document's body, but inside quotes it means the
    // closing one is absent.
    if (stop_at_quote)
        fail("a quote is not closed");
    return limit;
}

// Steps over one escape, quote or expansion at `i` and answers the position after it, none for an
// ordinary character, and npos for a single quote left open, which the callers turn into their own
// failure. The pieces are discarded, yet `$((1 + $(date)))` still records `date`.
std::optional<size_t> ShellLexer::skip_quoting(size_t i, bool in_braces)
{
    const char c = m_text[i];
    if (c == '\\')
        return i + 2;
    if (c == '\'') {
        const size_t close = m_text.find('\'', i + 1);
        return close == std::string_view::npos ? close : close + 1;
    }
    LexWord ignored;
    if (c == '"')
        return double_quoted(i + 1, m_text.size(), true, ignored);
    if (c == '$')
        return dollar(i, ignored, in_braces);
    if (c == '`')
        return backtick(i, ignored);
    return std::nullopt;
}

// Counts parentheses so that only a `))` at depth 0 ends the expression: in `((a+(b)))` the first
// `)` closes `(b`. A single `)` at depth 0 is a failure, which `lex` uses to tell `((ls); cat)`
// from arithmetic.
size_t ShellLexer::skip_arithmetic(size_t pos)
{
    const NestGuard guard(*this);
    if (guard.too_deep())
        return m_text.size();
    // pos is just after `((`; answers the position after the closing `))`.
    size_t depth = 0;
    size_t i = pos;
    while (i < m_text.size() && !failed()) {
        const char c = m_text[i];
        if (const std::optional<size_t> next = skip_quoting(i, false)) {
            if (*next == std::string_view::npos)
                break;
            i = *next;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 0) {
                if (at(i + 1) == ')')
                    return i + 2;
                fail("an arithmetic expression is not closed");
                return m_text.size();
            }
            --depth;
            ++i;
        } else {
            ++i;
        }
    }
    fail("an arithmetic expression is not closed");
    return m_text.size();
}

// Needs no depth count: an inner `${` goes through `dollar`, which consumes its own `}`, so the
// first one seen here is the match.
size_t ShellLexer::skip_braced(size_t pos)
{
    const NestGuard guard(*this);
    if (guard.too_deep())
        return m_text.size();
    // pos is just after `${`; answers the position after the matching '}'.
    size_t i = pos;
    while (i < m_text.size() && !failed()) {
        const char c = m_text[i];
        if (const std::optional<size_t> next = skip_quoting(i, true)) {
            if (*next == std::string_view::npos)
                break;
            i = *next;
        } else if (c == '}') {
            return i + 1;
        } else {
            ++i;
        }
    }
    fail("a `${` is not closed");
    return m_text.size();
}

size_t ShellLexer::dollar(size_t pos, LexWord& word, bool in_double)
{
    const char n = at(pos + 1);
    if (!in_double && n == '\'')
        return ansi_c(pos + 1, word);
    if (!in_double && n == '"') {
        const size_t end = double_quoted(pos + 2, m_text.size(), true, word);
        return end;
    }
    if (n == '(') {
        if (at(pos + 2) == '(') {
            append_piece(word, PieceKind::Unknown, ARITHMETIC_PIECE);
            return skip_arithmetic(pos + 3);
        }
        append_piece(word, PieceKind::Unknown, "");
        return nested(pos + 2);
    }
    if (n == '{') {
        // The piece keeps the variable's name when the expansion is that name alone.
        size_t k = pos + 2;
        while (k < m_text.size() && lex_name_char(m_text[k]))
            ++k;
        // `${HOME}` keeps `HOME`, while `${HOME:-x}` and `${1}` leave the name empty, as their
        // value is not that of a named variable alone.
        const bool bare = k > pos + 2 && at(k) == '}' && !(at(pos + 2) >= '0' && at(pos + 2) <= '9');
        append_piece(word, PieceKind::Unknown, bare ? m_text.substr(pos + 2, k - pos - 2) : std::string_view());
        // Starts again at the name, so that substitutions in a default, as in `${x:-$(date)}`, are
        // recorded.
        return skip_braced(pos + 2);
    }
    if (n == '[') {
        append_piece(word, PieceKind::Unknown, ARITHMETIC_PIECE);
        const size_t close = m_text.find(']', pos + 2);
        return close == std::string_view::npos ? m_text.size() : close + 1;
    }
    if (lex_name_char(n) && !(n >= '0' && n <= '9')) {
        size_t i = pos + 1;
        while (i < m_text.size() && lex_name_char(m_text[i]))
            ++i;
        append_piece(word, PieceKind::Unknown, m_text.substr(pos + 1, i - pos - 1));
        return i;
    }
    if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '-' || n == '$' || n == '!') {
        // Takes a single character: `$12` is the parameter `$1` followed by a plain `2`.
        append_piece(word, PieceKind::Unknown, "");
        return pos + 2;
    }
    // A `$` that starts no expansion is literal, and its kind follows the surroundings so that it
    // merges with the text beside it.
    append_piece(word, in_double ? PieceKind::Quoted : PieceKind::Plain, "$");
    return pos + 1;
}

// Removes one level of escaping, then reads the result as a text of its own. An inner pair written
// as \` turns into plain backticks there and is followed one level deeper; a backslash before
// other characters is kept.
size_t ShellLexer::backtick(size_t pos, LexWord& word)
{
    std::string inner;
    size_t i = pos + 1;
    while (i < m_text.size() && m_text[i] != '`') {
        if (m_text[i] == '\\' && i + 1 < m_text.size()) {
            const char n = m_text[i + 1];
            if (n == '\\' || n == '`' || n == '$') {
                inner += n;
            } else {
                inner += '\\';
                inner += n;
            }
            i += 2;
            continue;
        }
        inner += m_text[i++];
    }
    if (i >= m_text.size()) {
        fail("a backtick substitution is not closed");
        return m_text.size();
    }
    append_piece(word, PieceKind::Unknown, "");
    lex_other_text(inner);
    return i + 1;
}

} // namespace quarnel::agent::lexer_detail
