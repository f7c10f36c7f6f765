/*
 * Cuts PowerShell text into statements, words and command keys by scanning characters, and gives
 * up when a construct cannot be delimited that way. Text goes from ps_split_statements to
 * ps_split_words, and command_key turns the first word into a name for table lookups;
 * ps_keeps_location runs that whole chain itself. An empty optional from the splitters means
 * "cannot tell", so a caller must not read it as "nothing there". The functions share no mutable
 * state, and the lists and keys they return own their strings.
 */
#include "agent/permissions/shell/powershell_split.h"

#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// Takes the half-open range [start, end). Blank pieces are dropped, so `a;;b` or a trailing `;`
// yields no empty statement.
void end_piece(std::vector<std::string>& out, std::string_view text, size_t start, size_t end)
{
    const std::string_view piece = text::trim_unicode_white_space(text.substr(start, end - start));
    if (!piece.empty())
        out.emplace_back(piece);
}

// `pos` is the index just past `$null`. The end of the text counts as a separator, while
// `$nullable` and `$null.x` do not pass.
bool separator_after_null(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return true;
    const char c = text[pos];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '|';
}

} // namespace

std::optional<std::vector<std::string>> ps_split_statements(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    size_t i = 0;
    // `start` marks where the current piece begins and `i` the next unread character. Quoted spans
    // and block comments are jumped over whole, so separators inside them do not cut.
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
        case '\n':
        case '\r':
        case ';':
            end_piece(out, text, start, i);
            start = ++i;
            continue;
        case '|':
            end_piece(out, text, start, i);
            i += next == '|' ? 2 : 1;
            start = i;
            continue;
        case '&':
            if (next == '&') {
                end_piece(out, text, start, i);
                i += 2;
                start = i;
                continue;
            }
            // The `&` of a redirection such as `2>&1` stays in its piece. Any other single `&` may
            // call or background a command, so the whole text is refused.
            if (i > 0 && text[i - 1] == '>') {
                ++i;
                continue;
            }
            return std::nullopt;
        case '#': {
            end_piece(out, text, start, i);
            const size_t newline = text.find('\n', i);
            if (newline == std::string_view::npos)
                return out.empty() ? std::nullopt : std::optional(out);
            i = newline;
            start = i;
            continue;
        }
        case '"': {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            // A backtick could escape the quote that was found as the closing one, which would put
            // the end of the span in doubt.
            if (text.substr(i + 1, close - i - 1).find('`') != std::string_view::npos)
                return std::nullopt;
            i = close + 1;
            continue;
        }
        case '\'': {
            size_t j = i + 1;
            while (true) {
                const size_t close = text.find('\'', j);
                if (close == std::string_view::npos)
                    return std::nullopt;
                // Two single quotes in a row stand for one literal quote, so the search goes on
                // past the pair: `'it''s'` is one span.
                if (close + 1 < text.size() && text[close + 1] == '\'') {
                    j = close + 2;
                    continue;
                }
                i = close + 1;
                break;
            }
            continue;
        }
        case '(':
        case ')':
        case '`':
        case '{':
        case '}':
            return std::nullopt;
        case '<':
            if (next == '#') {
                if (i + 2 >= text.size() || text.size() - (i + 2) < 2)
                    return std::nullopt;
                const size_t close = text.find("#>", i + 2);
                if (close == std::string_view::npos)
                    return std::nullopt;
                i = close + 2;
                continue;
            }
            ++i;
            continue;
        case '@':
            if (next == '(' || next == '\'' || next == '"')
                return std::nullopt;
            ++i;
            continue;
        default:
            ++i;
            continue;
        }
    }
    end_piece(out, text, start, text.size());
    // Blank text or separators alone give none, so a returned list holds at least one statement.
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> ps_split_words(std::string_view statement)
{
    std::vector<std::string> words;
    std::string word;
    // Tells an empty word from no word: `""` sets it without adding a character, so `a "" b` gives
    // three words.
    bool in_progress = false;
    for (size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_progress)
                words.push_back(std::move(word));
            word.clear();
            in_progress = false;
        } else if (c == '"') {
            const size_t close = statement.find('"', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            const std::string_view inner = statement.substr(i + 1, close - i - 1);
            // Expansion or an escape would make the real value differ from the text, so no literal
            // word can be given. In single quotes both characters are plain and are kept.
            if (inner.find_first_of("$`") != std::string_view::npos)
                return std::nullopt;
            word.append(inner);
            in_progress = true;
            // The loop's ++i steps past the closing quote. Text that touches the quotes joins the
            // same word: `a"b c"d` gives `ab cd`.
            i = close;
        } else if (c == '\'') {
            size_t j = i + 1;
            while (true) {
                const size_t close = statement.find('\'', j);
                if (close == std::string_view::npos)
                    return std::nullopt;
                word.append(statement.substr(j, close - j));
                if (close + 1 < statement.size() && statement[close + 1] == '\'') {
                    word += '\'';
                    j = close + 2;
                    continue;
                }
                i = close;
                break;
            }
            in_progress = true;
        } else if (c == '(' || c == ')' || c == '`' || c == '{' || c == '}') {
            return std::nullopt;
        } else {
            word += c;
            in_progress = true;
        }
    }
    if (in_progress)
        words.push_back(std::move(word));
    return words;
}

std::string command_key(std::string_view word)
{
    // Both separators count, so `C:\Tools\Git.EXE` becomes `git`. A word that ends in a separator
    // gives an empty key.
    const size_t cut = word.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? word : word.substr(cut + 1);
    if (text::ascii_ends_with_nocase(name, ".exe"))
        name.remove_suffix(4);
    return text::ascii_lower(name);
}

bool has_provider_prefix(std::string_view word)
{
    const size_t colon = word.find(':');
    // Two characters are the minimum so that a drive path such as `C:\x` is not taken for a
    // provider. `-path:x` fails below, on its dash.
    if (colon == std::string_view::npos || colon < 2)
        return false;
    return std::all_of(word.begin(), word.begin() + static_cast<ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool ps_has_unjudged_construct(std::string_view text)
{
    bool in_double = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            in_double = !in_double;
            continue;
        }
        if (c == '$') {
            if (in_double)
                return true;
            if (i + 5 <= text.size() && text::ascii_equal_nocase(text.substr(i + 1, 4), "null") &&
                separator_after_null(text, i + 5)) {
                i += 4;
                continue;
            }
            return true;
        }
        // Stands before the in_double test, so these characters count inside double quotes too;
        // single-quoted text is skipped whole further down.
        if (c == '(' || c == ')' || c == '`' || c == '{' || c == '}')
            return true;
        if (in_double)
            continue;
        if (c == '\'') {
            size_t j = i + 1;
            while (true) {
                const size_t close = text.find('\'', j);
                if (close == std::string_view::npos)
                    return true;
                if (close + 1 < text.size() && text[close + 1] == '\'') {
                    j = close + 2;
                    continue;
                }
                i = close;
                break;
            }
            continue;
        }
        if (c == '&' && !(i > 0 && text[i - 1] == '>'))
            return true;
        if (c == ':' && i + 1 < text.size() && text[i + 1] == ':')
            return true;
        if (c == '<')
            return true;
        if (c == '@' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '\'' || text[i + 1] == '"'))
            return true;
    }
    return in_double;
}

bool ps_keeps_location(std::string_view text)
{
    // Names and aliases are both listed because command_key resolves no aliases. `.` catches
    // dot-sourcing, which runs a script in the current scope.
    static constexpr auto MOVERS = text::pack_texts([] {
        return std::to_array<std::string_view>({".", "cd", "sl", "iex", "popd", "chdir", "pushd", "set-location",
                                                "pop-location", "push-location", "invoke-expression"});
    });
    auto statements = ps_split_statements(text);
    // Text that cannot be split might move, so false covers both "moves" and "cannot tell".
    if (!statements)
        return false;
    for (const std::string& statement : *statements) {
        auto words = ps_split_words(statement);
        if (!words || words->empty())
            return false;
        const std::string key = command_key(words->front());
        if (std::find(std::begin(MOVERS), std::end(MOVERS), key) != std::end(MOVERS))
            return false;
    }
    return true;
}

// Whole components are compared, so `/ab` is not below `/a`. Equal paths give an empty path, which
// is not the same as none. The test is lexical: `..` and links are not resolved.
std::optional<fs::path> path_rest_below(const fs::path& path, const fs::path& base)
{
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        // A trailing separator yields an empty last component; dropping it lets the base `/a/`
        // match `/a/b`.
        for (const fs::path& part : p)
            if (!part.empty())
                out.push_back(part);
        return out;
    };
    const std::vector<fs::path> p = parts(path);
    const std::vector<fs::path> b = parts(base);
    if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin()))
        return std::nullopt;
    fs::path rest;
    for (size_t i = b.size(); i < p.size(); ++i)
        rest /= p[i];
    return rest;
}

} // namespace quarnel::agent
