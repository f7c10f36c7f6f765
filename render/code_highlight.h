// render/code_highlight.h: line-by-line colouring of code in fifteen languages, driven by static
// language records, with a two-byte state carried from line to line; pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/style_roles.h"
#include "text/ascii.h"

namespace quarnel::render {

// A filter over a keyword list: one bit per keyword (by a hash of its length and three of its
// bytes, ASCII case folded for case-blind records), so that most other words are told apart
// without searching the list. Every bit set, as by default, filters nothing.
struct KeywordFilter {
    std::array<uint64_t, 16> bits = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
                                     ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
};

constexpr uint32_t keyword_filter_slot(std::string_view word, bool fold)
{
    const auto byte = [fold](char c) { return uint32_t(static_cast<unsigned char>(fold ? text::ascii_lower(c) : c)); };
    if (word.empty())
        return 0;
    const uint32_t hash = uint32_t(word.size()) * 31u + byte(word.front()) * 7u + byte(word.back()) * 131u +
                          byte(word[word.size() / 2]) * 17u;
    return hash % 1024u;
}

constexpr KeywordFilter keyword_filter_build(std::string_view keywords, bool fold)
{
    KeywordFilter filter;
    filter.bits = {};
    size_t pos = 0;
    while (pos <= keywords.size()) {
        size_t end = keywords.find(' ', pos);
        if (end == std::string_view::npos)
            end = keywords.size();
        const uint32_t slot = keyword_filter_slot(keywords.substr(pos, end - pos), fold);
        filter.bits[slot / 64] |= 1ull << (slot % 64);
        pos = end + 1;
    }
    return filter;
}

constexpr bool keyword_filter_may_hold(const KeywordFilter& filter, std::string_view word, bool fold)
{
    const uint32_t slot = keyword_filter_slot(word, fold);
    return (filter.bits[slot / 64] >> (slot % 64)) & 1u;
}

// One language's lexical rules: a static, read-only record.
struct HighlightLanguage {
    std::string_view name = {};
    // Opener and closer of a block comment; both empty when the language has none.
    std::string_view block_open = {};
    std::string_view block_close = {};
    // Space-separated markers that start a comment to the end of the line.
    std::string_view line_comments = {};
    // Space-separated keywords, as written; in lower case when `ignore_case` is set.
    std::string_view keywords = {};
    // The ASCII characters that open and close a one-line string.
    std::string_view quotes = {};
    bool ignore_case = false;
    // """ and ''' open strings that may span lines.
    bool triple_quotes = false;
    // A single quote opens a string only where it looks like a character literal.
    bool char_literal_form = false;
    // Here-strings, $ variables and backtick escapes.
    bool powershell_rules = false;
    // Each line takes one colour from its first character.
    bool diff_lines = false;
    KeywordFilter keyword_filter = {};
};

// The record with the filter of its keywords filled in.
constexpr HighlightLanguage highlight_language_filtered(HighlightLanguage language)
{
    language.keyword_filter = keyword_filter_build(language.keywords, language.ignore_case);
    return language;
}

// What is carried from one line of a block to the next; zero at the start of a block.
struct HighlightState {
    // 0 plain, 1 inside a block comment, 2 inside a triple-quoted string, 3 inside a here-string.
    uint8_t mode = 0;
    // The quote character of modes 2 and 3.
    uint8_t quote = 0;
    bool operator==(const HighlightState&) const = default;
};

inline constexpr uint8_t HIGHLIGHT_PLAIN = 0;
inline constexpr uint8_t HIGHLIGHT_BLOCK_COMMENT = 1;
inline constexpr uint8_t HIGHLIGHT_TRIPLE_STRING = 2;
inline constexpr uint8_t HIGHLIGHT_HERE_STRING = 3;

// The theme role a token is coloured with. `Code` is the base style: written without an escape
// by the code highlighter.
enum class TokenRole : uint8_t { Keyword, Literal, Comment, Heading, Added, Removed, Code };

// The escape of a role.
std::string_view token_role_style(const StyleRoles& roles, TokenRole role);

// The record for a fence's language word (the text up to the first space, '{' or ',', in any
// ASCII case), or nothing for a word no record knows.
const HighlightLanguage* highlight_language_for_word(std::string_view text);

// Appends one coloured line (without its line end). Tokens are closed with the reset followed by
// `base`, the style the caller keeps in force between them. Every byte passes through the
// terminal-safe functions. Allocates nothing beyond what `out` grows by.
void highlight_code_line(std::string_view line, const HighlightLanguage& language, HighlightState& state,
                         const StyleRoles& roles, std::string_view base, std::string& out);

// A token: the text alone for `Code`, else the role's escape, the text, the reset and `base`.
void highlight_push_token(std::string_view text, TokenRole role, const StyleRoles& roles, std::string_view base,
                          std::string& out);

// Whether the word is one of the record's keywords (ASCII case-blind for some records).
bool highlight_keyword_listed(const HighlightLanguage& language, std::string_view word);

// A PowerShell variable at the '$' at `pos`: `${...}` or a name of letters, digits, '_' and ':'.
// Names spelling null, true or false (in any case) are keywords, others `Heading`.
struct DollarToken {
    size_t end = 0;
    TokenRole role = TokenRole::Heading;
};
std::optional<DollarToken> highlight_scan_dollar(std::string_view line, size_t pos);

} // namespace quarnel::render
