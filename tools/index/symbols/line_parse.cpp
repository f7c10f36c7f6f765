/*
 * Reads small pieces of one source line for the symbol scanner's rules, by plain character scans
 * without building tokens. The functions keep no state: each takes the text and usually a
 * position, and returns a new position, a view into the same text or a yes or no. Returned views
 * are valid only as long as the caller's text. The path and function-expression readers are built
 * on the blank, identifier and generic-list readers above them.
 */
#include "tools/index/symbols/line_parse.h"

#include "text/char_class.h"

namespace quarnel::tools::symscan {

size_t skip_blanks(std::string_view s, size_t pos)
{
    while (pos < s.size() && is_blank(s[pos]))
        ++pos;
    return pos;
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view ident_at(std::string_view s, size_t pos)
{
    size_t end = pos;
    while (end < s.size() && is_ident_char(s[end]))
        ++end;
    // The test keeps substr from throwing when `pos` is past the end; callers may pass such a
    // position and get an empty identifier.
    return pos < s.size() ? s.substr(pos, end - pos) : std::string_view();
}

std::optional<std::string_view> name_at(std::string_view s, size_t pos)
{
    const std::string_view ident = ident_at(s, pos);
    if (ident.empty() || text::is_ascii_digit(ident[0]))
        return std::nullopt;
    return ident;
}

// Compares the whole identifier, so "functional" is not taken for "function".
bool word_at(std::string_view s, size_t pos, std::string_view word)
{
    return ident_at(s, pos) == word;
}

size_t skip_generics(std::string_view s, size_t pos)
{
    if (pos >= s.size() || s[pos] != '<')
        return pos;
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
        // The '>' of an arrow "->" does not close the list: in "<F(A) -> B> x" the scan passes the
        // arrow, closes at 10 and returns 12, where x stands.
        if (s[i] == '<') {
            ++depth;
        } else if (s[i] == '>' && !(i > 0 && s[i - 1] == '-')) {
            if (--depth == 0)
                return skip_blanks(s, i + 1);
        }
    }
    return pos;
}

// `pos` moves only after a full separator and name, so a trailing "a." or "a::1" still gives a. In
// "a::b<T>.c" the name goes from a to b, the list is skipped, and c is returned.
std::optional<std::string_view> last_path_segment(std::string_view s, size_t pos)
{
    std::optional<std::string_view> name = name_at(s, pos);
    if (!name)
        return std::nullopt;
    pos += name->size();
    for (;;) {
        size_t at = pos;
        if (at < s.size() && s[at] == '<') {
            const size_t after = skip_generics(s, at);
            if (after == at)
                break;
            at = after;
        }
        size_t sep = 0;
        if (s.substr(at).starts_with("::"))
            sep = 2;
        else if (at < s.size() && (s[at] == ':' || s[at] == '.'))
            sep = 1;
        else
            break;
        const std::optional<std::string_view> next = name_at(s, at + sep);
        if (!next)
            break;
        name = next;
        pos = at + sep + next->size();
    }
    return name;
}

std::string_view code_part(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            // Steps over escaped characters and leaves `i` on the closing quote, which the outer
            // loop then passes.
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\')
                    ++i;
            continue;
        }
        if (c == '\'') {
            // A character literal: 'x' or '\n'; a lone quote (a lifetime) is passed.
            if (i + 1 < s.size() && s[i + 1] == '\\') {
                const size_t close = s.find('\'', i + 2);
                if (close != std::string_view::npos)
                    i = close;
            } else if (i + 2 < s.size() && s[i + 2] == '\'') {
                // Jumps to the closing quote, so the double quote in '"' does not open a string.
                i += 2;
            }
            continue;
        }
        if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*'))
            return s.substr(0, i);
    }
    return s;
}

size_t assignment_at(std::string_view s, size_t pos)
{
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']' || c == '}') {
            // A closer with nothing open is ignored, so depth never goes below zero and a later
            // '=' can still be found. In "type T<A = B> = C" the first '=' is at depth 1 and the
            // second, at 14, is returned.
            if (depth > 0)
                --depth;
        } else if (c == '=' && depth == 0) {
            // Looking back as well as ahead rejects the last '=' of "===", which has no '=' after
            // it.
            const bool doubled = (i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '>')) || (i > 0 && s[i - 1] == '=');
            if (!doubled)
                return i;
            if (i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '>'))
                ++i;
        }
    }
    return std::string_view::npos;
}

bool function_expression_at(std::string_view s, size_t pos)
{
    pos = skip_blanks(s, pos);
    if (word_at(s, pos, "async"))
        pos = skip_blanks(s, pos + 5);
    if (word_at(s, pos, "function"))
        return true;
    // A parenthesis or generic list counts only when "=>" appears somewhere later in the text; the
    // brackets are not matched, so "(a + b)" alone is refused.
    if (pos < s.size() && (s[pos] == '(' || s[pos] == '<'))
        return s.find("=>", pos) != std::string_view::npos;
    const std::string_view ident = ident_at(s, pos);
    if (ident.empty())
        return false;
    // The form with one bare parameter, as in "x => x".
    return s.substr(skip_blanks(s, pos + ident.size())).starts_with("=>");
}

} // namespace quarnel::tools::symscan
