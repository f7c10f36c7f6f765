/*
 * Turns the raw text of a settings value into strings, lists or small numbers, with no state kept
 * between calls. A string takes one of three routes, chosen by its quoting: literal, enclosed with
 * escapes, or bare with the quotes at its ends stripped. The array reader asks the quoted-item
 * reader for one item at a time and resumes at the index it gives back. The word readers answer
 * with a number, the highest one meaning that the word is not taken.
 */
#include "state/settings/value_readers.h"

#include "state/settings/check/chars.h"
#include "state/settings/value_forms.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// "..." read as a basic string when its first unescaped '"' after the opening one is the
// last character; the inside, trimmed, with \\ and \" unescaped. None when the quotes do
// not enclose the whole value that way.
std::optional<std::string> read_enclosed_basic_string(std::string_view value)
{
    if (value.size() < 2 || value.front() != '"')
        return std::nullopt;
    size_t i = 1;
    while (i < value.size()) {
        // Skipping the character after a backslash keeps an escaped quote from ending the scan.
        // For "ab\" the scan runs past the last character, so the check below gives none.
        if (value[i] == '\\') {
            i += 2;
            continue;
        }
        if (value[i] == '"')
            break;
        ++i;
    }
    // For "a" "b" the scan stops at index 2 of 7 characters, so the quotes do not enclose the
    // whole value.
    if (i != value.size() - 1)
        return std::nullopt;
    const std::string_view inside = text::trim_unicode_white_space(value.substr(1, value.size() - 2));
    std::string out;
    out.reserve(inside.size());
    // A single pass uses each backslash once: \\n becomes a backslash and an n, and a backslash
    // before any other character stays.
    for (size_t k = 0; k < inside.size(); ++k) {
        if (inside[k] == '\\' && k + 1 < inside.size() && (inside[k + 1] == '\\' || inside[k + 1] == '"')) {
            out.push_back(inside[k + 1]);
            ++k;
        } else {
            out.push_back(inside[k]);
        }
    }
    return out;
}

// Text just inserted is not searched again, so four backslashes halve to two. `from` must not be
// empty, or `start` would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(from, start);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

bool is_array_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<std::string> settings_read_string_value(std::string_view value)
{
    const std::string_view text = text::trim_unicode_white_space(value);
    std::string result;
    // A leading apostrophe commits to the literal form: a lone one, or one never closed, gives
    // none and does not fall back to bare.
    if (text.starts_with('\'')) {
        if (text.size() < 2 || !text.ends_with('\''))
            return std::nullopt;
        result = std::string(text.substr(1, text.size() - 2));
    } else if (auto basic = read_enclosed_basic_string(text)) {
        // A value the writer escaped (it holds an apostrophe and a double quote) keeps a
        // double quote at its end; stripping every quote at the ends would lose it.
        result = std::move(*basic);
    } else {
        std::string_view bare = text;
        // Reached by values such as ""high"", whose second quote already closes the enclosed form;
        // all quotes at both ends go, leaving high.
        while (bare.starts_with('"'))
            bare.remove_prefix(1);
        while (bare.ends_with('"'))
            bare.remove_suffix(1);
        result = replace_all(replace_all(text::trim_unicode_white_space(bare), "\\\\", "\\"), "\\\"", "\"");
    }
    // Only the test is trimmed, not the result: ' a ' in apostrophes keeps its spaces, while ' '
    // gives none.
    if (text::trim_unicode_white_space(result).empty())
        return std::nullopt;
    return result;
}

bool settings_string_is_off(std::string_view text)
{
    return text::trim_unicode_white_space(text) == "off";
}

std::optional<std::pair<std::string, size_t>> settings_read_quoted_item(std::string_view text, size_t open,
                                                                        char quote)
{
    if (open >= text.size() || text[open] != quote)
        return std::nullopt;
    if (quote == '\'') {
        const size_t close = text.find('\'', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        // The index counts from the start of `text`, not from `open`: 'ab' at 0 closes at 3 and
        // gives 4.
        return std::pair{std::string(text.substr(open + 1, close - open - 1)), close + 1};
    }
    std::string item;
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            return std::pair{std::move(item), i + 1};
        if (c != '\\') {
            item.push_back(c);
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const char next = text[++i];
        switch (next) {
        case '"': item.push_back('"'); break;
        case '\\': item.push_back('\\'); break;
        case 'n': item.push_back('\n'); break;
        case 'r': item.push_back('\r'); break;
        case 't': item.push_back('\t'); break;
        default:
            item.push_back('\\');
            item.push_back(next);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> settings_read_bash_path(std::string_view value)
{
    const std::string_view text = text::trim_unicode_white_space(value);
    if (!text.starts_with('['))
        return std::nullopt;
    // The first ']' ends the list even inside quotes, so an item holding one leaves text after it
    // and the whole value gives none.
    const size_t close = text.find(']', 1);
    if (close == std::string_view::npos || !text::trim_unicode_white_space(text.substr(close + 1)).empty())
        return std::nullopt;
    const std::string_view inside = text.substr(1, close - 1);
    std::vector<std::string> items;
    size_t i = 0;
    auto skip_space = [&] {
        while (i < inside.size() && is_array_space(inside[i]))
            ++i;
    };
    skip_space();
    while (i < inside.size()) {
        const char quote = inside[i];
        if (quote != '"' && quote != '\'')
            return std::nullopt;
        auto item = settings_read_quoted_item(inside, i, quote);
        if (!item || text::trim_unicode_white_space(item->first).empty())
            return std::nullopt;
        items.push_back(std::move(item->first));
        i = item->second;
        skip_space();
        // Without this stop the comma test below would read past the end of `inside` after the
        // last item.
        if (i == inside.size())
            break;
        if (inside[i] != ',')
            return std::nullopt;
        // After a trailing comma the loop simply ends. A second comma is met where a quote must
        // stand, so ["a",,] gives none.
        ++i;
        skip_space();
    }
    return items;
}

uint8_t settings_read_sidebar(std::string_view word)
{
    const std::string_view w = setting_value_normalize(word);
    if (w == "off")
        return 0;
    if (w == "compact")
        return 1;
    if (w == "wide")
        return 2;
    if (w == "full" || w == "auto" || w == "on")
        return 3;
    return 4;
}

uint8_t settings_read_fetch_fallback(std::string_view word)
{
    const std::string_view w = setting_value_normalize(word);
    if (w == "onion")
        return 0;
    if (w == "firecrawl")
        return 1;
    if (w == "context.dev")
        return 2;
    if (w == "2captcha" || w == "rucaptcha")
        return 3;
    if (w == "off")
        return 4;
    return 5;
}

std::string_view settings_fetch_fallback_word(FetchFallback value)
{
    switch (value) {
    case FetchFallback::Onion: return "onion";
    case FetchFallback::Firecrawl: return "firecrawl";
    case FetchFallback::ContextDev: return "context.dev";
    case FetchFallback::Rucaptcha: return "rucaptcha";
    case FetchFallback::Off: return "off";
    }
    // Reached only by a number that is none of the enumerators above. Every word returned is a
    // literal, so the view stays valid.
    return "onion";
}

} // namespace quarnel::state
