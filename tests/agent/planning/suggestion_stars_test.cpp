// The star markers before a suggestion.
#include "agent/planning/suggestion_stars.h"

#include <gtest/gtest.h>

#include <utility>

namespace quarnel::agent {
namespace {

TEST(SuggestionStars, RemovesLeadingMarkers)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"** idea", "idea"},
        {"*\tidea", "idea"},
        {"***", "***"},
        {"**idea", "**idea"},
        {"\xE2\x98\x85\xE2\x98\x85 idea", "idea"},
        {"\xE2\xAD\x90: idea", "idea"},
        {"\xE2\x98\x85 \xE2\x80\x94 idea", "idea"},
        {"\xE2\x98\x85\xC2\xB7 idea", "idea"},
        {"no marker", "no marker"},
        {"  * not at the start", "  * not at the start"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(parse_suggestion_stars(input), expected) << input;
}

TEST(SuggestionStars, CountsOnlyTheLeadingMarkers)
{
    const std::pair<std::string_view, unsigned> cases[] = {
        {"** idea", 2},
        {"\xE2\x98\x85\xE2\xAD\x90\xE2\x98\x85 - idea", 3},
        {"**idea", 0},        // no space: not a marker
        {"idea ** later", 0}, // stars inside the text do not count
        {"\xE2\x98\x85 \xE2\x80\x94 a \xE2\x98\x85 star", 1},
        {"", 0},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(suggestion_star_count(input), expected) << input;
}

} // namespace
} // namespace quarnel::agent
