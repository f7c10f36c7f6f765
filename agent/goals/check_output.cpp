/*
 * Helpers for check commands and their output: they inspect or shorten the end of an output, and
 * add a wait flag to certain cargo commands inside a shell line. The rewrite is textual: it finds
 * a command phrase, takes the stretch up to the next shell delimiter and changes only that
 * stretch. Functions returning views point into the caller's text.
 */
#include "agent/goals/check_output.h"

#include "text/lines.h"
#include "text/white_space.h"
#include "text/utf8.h"

#include <vector>

namespace quarnel::agent {

namespace {

bool ends_stretch(std::string_view command, size_t pos)
{
    const char c = command[pos];
    if (c == '\n' || c == '"' || c == '\'' || c == ')' || c == ';' || c == '`' || c == '|')
        return true;
    // An ampersand right after "<" or ">" belongs to a redirection such as "2>&1" and does not end
    // the command; in "&&" the first one does.
    return c == '&' && !(pos > 0 && (command[pos - 1] == '<' || command[pos - 1] == '>'));
}

// Compares whole words between white space, so "--wait=5" does not count as "--wait".
bool has_word(std::string_view stretch, std::string_view word)
{
    size_t pos = 0;
    while (pos < stretch.size()) {
        while (pos < stretch.size() && text::is_ascii_white_space(stretch[pos]))
            ++pos;
        size_t end = pos;
        while (end < stretch.size() && !text::is_ascii_white_space(stretch[end]))
            ++end;
        if (end > pos && stretch.substr(pos, end - pos) == word)
            return true;
        pos = end;
    }
    return false;
}

} // namespace

bool window_held_in_output(std::string_view text)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(text);
    int seen = 0;
    // Only the last three non-blank lines are searched, so a phrase further up does not count.
    for (auto it = lines.rbegin(); it != lines.rend() && seen < 3; ++it) {
        if (text::trim_unicode_white_space(*it).empty())
            continue;
        ++seen;
        for (std::string_view phrase : WINDOW_HELD_PHRASES)
            if (it->find(phrase) != std::string_view::npos)
                return true;
    }
    return false;
}

std::string_view text_tail(std::string_view text, size_t lines, size_t bytes)
{
    text = text::trim_unicode_white_space_end(text);
    size_t start = 0;
    size_t found = 0;
    for (size_t i = text.size(); i > 0; --i) {
        // The line feed that ends the line before the wanted ones marks the start. With `lines` at
        // 0 the count never matches, and only the byte limit applies.
        if (text[i - 1] == '\n' && ++found == lines) {
            start = i;
            break;
        }
    }
    std::string_view tail = text.substr(start);
    if (tail.size() > bytes) {
        size_t cut = tail.size() - bytes;
        while (cut < tail.size() && !text::utf8_is_char_boundary(tail, cut))
            ++cut;
        // After a byte cut, the partial first line is dropped: "abcdef\nxyz" limited to 6 bytes
        // gives "xyz". If no line feed follows the cut, the partial line is kept, starting at a
        // character boundary.
        const size_t newline = tail.find('\n', cut);
        tail = newline == std::string_view::npos ? tail.substr(cut) : tail.substr(newline + 1);
    }
    return tail;
}

std::optional<size_t> find_command_word(std::string_view text, std::string_view phrase)
{
    size_t from = 0;
    while (true) {
        const size_t at = text.find(phrase, from);
        if (at == std::string_view::npos)
            return std::nullopt;
        const size_t after = at + phrase.size();
        // Only the character after the phrase is checked, so "cargo xtask ci-fast" is passed over
        // when looking for "cargo xtask ci".
        const bool joined = after < text.size() &&
                            ((text[after] >= 'a' && text[after] <= 'z') || (text[after] >= 'A' && text[after] <= 'Z') ||
                             (text[after] >= '0' && text[after] <= '9') || text[after] == '_' || text[after] == '-');
        if (!joined)
            return at;
        from = at + 1;
    }
}

// Handles each matching command in turn: "cargo xtask ci 2>&1 | tail -5" becomes "cargo xtask ci
// 2>&1 --wait | tail -5". Text outside the matches is copied unchanged, and a command that already
// has the flag stays as it is.
std::string check_command_with_wait(std::string_view command)
{
    std::string out;
    size_t pos = 0;
    while (pos < command.size()) {
        const std::string_view rest = command.substr(pos);
        const std::optional<size_t> ci = find_command_word(rest, "cargo xtask ci");
        const std::optional<size_t> budgets = find_command_word(rest, "cargo xtask budgets");
        std::optional<size_t> at = ci;
        // The earlier of the two matches goes first; taking the later one would copy the other
        // past without its flag.
        if (budgets && (!at || *budgets < *at))
            at = budgets;
        if (!at) {
            out += rest;
            break;
        }
        size_t end = pos + *at;
        while (end < command.size() && !ends_stretch(command, end))
            ++end;
        const std::string_view stretch = command.substr(pos + *at, end - pos - *at);
        const std::string_view trimmed = text::trim_unicode_white_space_end(stretch);
        out += command.substr(pos, *at);
        out += trimmed;
        if (!has_word(trimmed, "--wait"))
            out += " --wait";
        // The white space trimmed from the stretch goes back after the flag, keeping the gap
        // before the delimiter.
        out += stretch.substr(trimmed.size());
        pos = end;
    }
    return out;
}

std::string last_non_blank_line(std::string_view text)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view trimmed = text::trim_unicode_white_space(*it);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    // Text with no visible line gives an empty string.
    return {};
}

} // namespace quarnel::agent
