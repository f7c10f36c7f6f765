/*
 * Splits a leading star rank from a suggestion's text and writes one back. parse_suggestion_stars
 * picks a reader by the first character after white space, asterisks or star characters. Both
 * readers carry the whole input along, so that a marker with no text after it can hand it back
 * untouched with rank 0. Returned texts are views into the input, which must outlive them.
 */
#include "agent/planning/suggestion_stars.h"

#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

constexpr char32_t BLACK_STAR = 0x2605;
constexpr char32_t STAR_EMOJI = 0x2B50;
constexpr char32_t WHITE_STAR = 0x2606;
constexpr char32_t EMOJI_VARIANT = 0xFE0F;
constexpr auto STAR_SEPARATORS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"-", ":", "\xC2\xB7", "\xE2\x80\x93", "\xE2\x80\x94"};
});

// Five stars give 3. The minimum is taken before narrowing, so a run of 256 cannot wrap to 0.
uint8_t rank_of(size_t count) { return uint8_t(std::min<size_t>(count, SUGGESTION_RANK_MAX)); }

bool starts_with_blank(std::string_view text) { return text.starts_with(' ') || text.starts_with('\t'); }

SuggestionStars asterisks(std::string_view whole, std::string_view rest)
{
    // A text of asterisks alone gives npos, which the minimum turns into its full length.
    const size_t count = std::min(rest.find_first_not_of('*'), rest.size());
    rest.remove_prefix(count);
    // Keeps emphasis out: in "**bold** move" a letter follows the asterisks, so the text stays
    // whole.
    if (!starts_with_blank(rest))
        return {0, whole};
    rest = text::trim_unicode_white_space_start(rest);
    if (rest.empty())
        return {0, whole};
    return {rank_of(count), rest};
}

SuggestionStars stars(std::string_view whole, std::string_view rest)
{
    size_t count = 0;
    bool white_seen = false;
    size_t pos = 0;
    while (pos < rest.size()) {
        const text::Utf8Step step = text::utf8_decode_at(rest, pos);
        const char32_t c = step.code_point;
        const bool mark = c == BLACK_STAR || c == STAR_EMOJI;
        // Once a white star is seen only white stars may follow. "★★☆ idea" counts 2 and stops at
        // the space.
        if (white_seen ? c != WHITE_STAR : !(mark || (count > 0 && (c == EMOJI_VARIANT || c == WHITE_STAR))))
            break;
        if (mark)
            ++count;
        if (c == WHITE_STAR)
            white_seen = true;
        // A zero-length step still moves on one byte, so the loop ends.
        pos += step.length == 0 ? 1 : step.length;
    }
    std::string_view after = text::trim_unicode_white_space_start(rest.substr(pos));
    if (after.empty())
        return {0, whole};
    // "★ - idea" gives "idea", while "★ -5 degrees" keeps "-5 degrees".
    for (std::string_view separator : STAR_SEPARATORS) {
        if (!after.starts_with(separator))
            continue;
        const std::string_view past = after.substr(separator.size());
        if (past.empty())
            return {0, whole};
        if (starts_with_blank(past)) {
            const std::string_view text = text::trim_unicode_white_space_start(past);
            if (text.empty())
                return {0, whole};
            return {rank_of(count), text};
        }
        break; // another character follows: the text starts at the separator
    }
    return {rank_of(count), after};
}

} // namespace

SuggestionStars parse_suggestion_stars(std::string_view text)
{
    const std::string_view rest = text::trim_unicode_white_space_start(text);
    if (rest.empty())
        return {0, text};
    if (rest.starts_with('*'))
        return asterisks(text, rest);
    const char32_t first = text::utf8_decode_at(rest, 0).code_point;
    if (first == BLACK_STAR || first == STAR_EMOJI)
        return stars(text, rest);
    return {0, text};
}

std::string suggestion_stars_write(std::string_view text, uint8_t rank)
{
    std::string out;
    for (uint8_t i = 0; i < std::min(rank, SUGGESTION_RANK_MAX); ++i)
        text::utf8_push(out, BLACK_STAR);
    if (!out.empty())
        out += ' ';
    out += text;
    return out;
}

} // namespace quarnel::agent
