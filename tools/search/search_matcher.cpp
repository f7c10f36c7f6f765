#include "tools/search/search_matcher.h"

#include "text/ascii_find.h"
#include "text/regex_literals.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/unicode_upper.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

constexpr size_t EXCERPT_WHOLE_MAX = 512;
constexpr size_t EXCERPT_WINDOW = 400;
constexpr size_t PREFILTERS_MAX = 8;

// The next occurrence of each prefilter, asked again only once the search has passed it.
struct PrefilterCursor {
    std::array<size_t, PREFILTERS_MAX> next{};
    std::array<bool, PREFILTERS_MAX> known{};
};

// Whether the recorded text of a line is the whole line (a trailing carriage return aside), so
// that where the match stands in it changes nothing.
bool excerpt_is_whole(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line.size() <= EXCERPT_WHOLE_MAX;
}

// The next match at or after `p` of a regular expression matcher (one per line), moving `p`
// past that line; none at the end. For a line recorded whole the place given is the line's
// start: the engine then only says whether the line matches, which it settles sooner.
std::optional<size_t> next_regex_match(const SearchMatcher& matcher, std::string_view text, size_t& p,
                                       PrefilterCursor& cursor)
{
    while (p < text.size()) {
        if (!matcher.prefilters.empty()) {
            size_t nearest = std::string_view::npos;
            for (size_t i = 0; i < matcher.prefilters.size(); ++i) {
                if (!cursor.known[i] || (cursor.next[i] != std::string_view::npos && cursor.next[i] < p)) {
                    cursor.next[i] = text::bytes_find(text, matcher.prefilters[i], p);
                    cursor.known[i] = true;
                }
                nearest = std::min(nearest, cursor.next[i]);
            }
            if (nearest == std::string_view::npos)
                return std::nullopt;
            p = nearest;
        }
        const size_t before = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
        const size_t start = before == std::string_view::npos ? 0 : before + 1;
        size_t end = text.find('\n', p);
        if (end == std::string_view::npos)
            end = text.size();
        p = end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (!text::utf8_is_valid(line))
            continue;
        if (excerpt_is_whole(line)) {
            if (matcher.regex->matches_in(line))
                return start;
        } else if (const std::optional<size_t> at = matcher.regex->find(line)) {
            return start + *at;
        }
    }
    return std::nullopt;
}

// The characters of `text` with directly repeated ones dropped.
void push_forms(std::vector<char32_t>& forms, std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        at += std::max<size_t>(step.length, 1);
        if (forms.empty() || forms.back() != step.code_point)
            forms.push_back(step.code_point);
    }
}

} // namespace

std::string case_forms_pattern(std::string_view pattern)
{
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    auto next_piece = [&](size_t at) { return pattern.substr(at, std::max<size_t>(text::utf8_decode_at(pattern, at).length, 1)); };
    for (size_t at = 0; at < pattern.size();) {
        const std::string_view piece = next_piece(at);
        at += piece.size();
        if (piece == "\\") {
            out += piece;
            if (at >= pattern.size())
                break;
            const std::string_view escaped = next_piece(at);
            out += escaped;
            at += escaped.size();
            continue;
        }
        if (piece == "[")
            in_class = true;
        else if (piece == "]")
            in_class = false;
        const text::Utf8Step step = text::utf8_decode_at(piece, 0);
        if (!step.valid || step.code_point < 0xAA || !text::unicode_is_alphanumeric(step.code_point)) {
            out += piece;
            continue;
        }
        std::vector<char32_t> forms;
        push_forms(forms, text::unicode_lowercase(piece));
        std::string upper;
        text::unicode_upper_append(upper, step.code_point);
        push_forms(forms, upper);
        if (forms.size() <= 1) {
            out += piece;
            continue;
        }
        if (!in_class)
            out += '[';
        for (const char32_t form : forms)
            text::utf8_push(out, form);
        if (!in_class)
            out += ']';
    }
    return out;
}

Result<SearchMatcher> build_search_matcher(std::string_view pattern, bool ignore_case)
{
    SearchMatcher matcher;
    if (!ignore_case && text::pattern_is_plain_literal(pattern)) {
        matcher.literal = std::string(pattern);
        return matcher;
    }
    // The engine's flag folds the ASCII letters; every other letter is spelled out in its case
    // forms, so a folded search finds the same lines whatever the engine's own folding.
    Result<platform::Regex> regex =
        ignore_case ? platform::Regex::compile(case_forms_pattern(pattern), platform::RegexCase::Insensitive)
                    : platform::Regex::compile(pattern, platform::RegexCase::Sensitive);
    if (!regex)
        return std::unexpected(regex.error());
    matcher.regex.emplace(std::move(*regex));
    if (!ignore_case)
        if (std::optional<std::vector<std::string>> literals = text::required_literals(text::pattern_literal_need(pattern)))
            if (literals->size() <= PREFILTERS_MAX)
                matcher.prefilters = std::move(*literals);
    return matcher;
}

bool search_text_for_hits(const SearchMatcher& matcher, std::string_view text, std::string_view path, uint64_t limit,
                          std::vector<GrepMatch>& hits)
{
    uint64_t number = 1;
    size_t counted_to = 0;
    size_t p = 0;
    PrefilterCursor cursor;
    for (;;) {
        size_t m = 0;
        if (!matcher.regex) {
            if (p > text.size())
                return false;
            // An empty literal matches at every position; it still counts each line once.
            m = text::bytes_find(text, matcher.literal, p);
            if (m == std::string_view::npos || (m == text.size() && m > 0 && text.back() == '\n'))
                return false;
        } else {
            const std::optional<size_t> found = next_regex_match(matcher, text, p, cursor);
            if (!found)
                return false;
            m = *found;
        }
        const size_t before = m == 0 ? std::string_view::npos : text.rfind('\n', m - 1);
        const size_t start = before == std::string_view::npos ? 0 : before + 1;
        size_t end = text.find('\n', m);
        if (end == std::string_view::npos)
            end = text.size();
        // Further matches on this line add nothing: the literal's search goes on after it.
        if (!matcher.regex)
            p = end + 1;
        if (start >= counted_to) {
            number += uint64_t(text::byte_count(text.substr(counted_to, start - counted_to), '\n'));
            counted_to = start;
        }
        if (!hits.empty() && hits.back().line == number && hits.back().path == path)
            continue;
        if (hits.size() >= limit)
            return true;
        hits.push_back({std::string(path), number, grep_line_excerpt(text.substr(start, end - start), m - start)});
    }
}

std::string grep_line_excerpt(std::string_view line, size_t column)
{
    if (excerpt_is_whole(line))
        return text::utf8_lossy(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    if (line.back() == '\r')
        line.remove_suffix(1);
    const size_t b = line.size();
    const size_t col = std::min(column, b);
    const size_t from = col >= EXCERPT_WINDOW / 2 ? col - EXCERPT_WINDOW / 2 : 0;
    size_t start = from + EXCERPT_WINDOW >= b ? b - EXCERPT_WINDOW : from;
    size_t end = start + EXCERPT_WINDOW;
    while (start < b && !text::utf8_is_char_boundary(line, start))
        ++start;
    if (end < b)
        end = std::max(start, text::utf8_floor_boundary(line, end));
    std::string excerpt;
    if (start > 0)
        excerpt += "…";
    text::utf8_append_lossy(excerpt, line.substr(start, end - start));
    if (end < b)
        excerpt += "…";
    if (const size_t left_out = b - (end - start); left_out != 0)
        excerpt += " [+" + std::to_string(left_out) + "B]";
    if (excerpt.size() > EXCERPT_WHOLE_MAX)
        excerpt.resize(text::utf8_floor_boundary(excerpt, EXCERPT_WHOLE_MAX));
    return excerpt;
}

} // namespace quarnel::tools
