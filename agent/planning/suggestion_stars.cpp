#include "agent/planning/suggestion_stars.h"

#include "text/white_space.h"

#include <array>

namespace quarnel::agent {

namespace {

constexpr std::string_view stars_BLACK_STAR = "\xE2\x98\x85"; // U+2605
constexpr std::string_view stars_WHITE_MEDIUM_STAR = "\xE2\xAD\x90"; // U+2B50
constexpr std::array<std::string_view, 5> stars_STAR_SEPARATORS = {"-", ":", "\xC2\xB7", "\xE2\x80\x93", "\xE2\x80\x94"};

bool stars_take_prefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

std::string_view parse_suggestion_stars(std::string_view text)
{
    std::string_view rest = text;
    if (rest.starts_with('*')) {
        while (rest.starts_with('*'))
            rest.remove_prefix(1);
        if (!rest.starts_with(' ') && !rest.starts_with('\t'))
            return text;
        return text::trim_unicode_white_space_start(rest);
    }
    bool starred = false;
    while (stars_take_prefix(rest, stars_BLACK_STAR) || stars_take_prefix(rest, stars_WHITE_MEDIUM_STAR))
        starred = true;
    if (!starred)
        return text;
    // A separator may follow the stars directly or after a space: "★★ – idea", "★: idea".
    std::string_view after = text::trim_unicode_white_space_start(rest);
    for (std::string_view separator : stars_STAR_SEPARATORS)
        if (stars_take_prefix(after, separator))
            break;
    return text::trim_unicode_white_space_start(after);
}

unsigned suggestion_star_count(std::string_view text)
{
    const std::string_view rest = parse_suggestion_stars(text);
    const std::string_view marks = text.substr(0, text.size() - rest.size());
    unsigned stars = 0;
    for (size_t i = 0; i < marks.size();) {
        if (marks[i] == '*') {
            ++stars;
            ++i;
        } else if (marks.substr(i).starts_with(stars_BLACK_STAR) || marks.substr(i).starts_with(stars_WHITE_MEDIUM_STAR)) {
            ++stars;
            i += 3;
        } else {
            ++i;
        }
    }
    return stars;
}

} // namespace quarnel::agent
