// The star rank before a follow-up prompt and the text after it.
#include "agent/planning/suggestion_stars.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

const std::string BLACK = "\xE2\x98\x85";   // ★
const std::string EMOJI = "\xE2\xAD\x90";   // ⭐
const std::string WHITE = "\xE2\x98\x86";   // ☆
const std::string VARIANT = "\xEF\xB8\x8F"; // U+FE0F
const std::string EM_DASH = "\xE2\x80\x94";

TEST(SuggestionStars, RankAndText)
{
    struct Case {
        std::string input;
        uint8_t rank;
        std::string text;
    };
    const Case cases[] = {
        {"*** run the tests", 3, "run the tests"},
        {"***** five stars", 3, "five stars"},
        {"*\tidea", 1, "idea"},
        {"  ** indented", 2, "indented"},
        {"**idea", 0, "**idea"},       // no space after the asterisks: nothing read
        {"***", 0, "***"},             // nothing follows the marker
        {"**   ", 0, "**   "},
        {BLACK + BLACK + " idea", 2, "idea"},
        {EMOJI + VARIANT + EMOJI + VARIANT + " idea", 2, "idea"},
        {BLACK + BLACK + WHITE + " two of three", 2, "two of three"},
        {BLACK + WHITE + BLACK + " run ends", 1, BLACK + " run ends"}, // a filled star after a white one ends the run
        {BLACK + BLACK + " " + EM_DASH + " after the dash", 2, "after the dash"},
        {BLACK + ":colon kept", 1, ":colon kept"},
        {BLACK + ": idea", 1, "idea"},
        {BLACK + " \xC2\xB7 idea", 1, "idea"},
        {BLACK + " -", 0, BLACK + " -"}, // nothing after the separator
        {BLACK, 0, BLACK},
        {BLACK + BLACK + BLACK + BLACK + " four", 3, "four"},
        {"no marker", 0, "no marker"},
        {"  untrimmed", 0, "  untrimmed"},
        {"", 0, ""},
        {"idea ** later", 0, "idea ** later"},
        {WHITE + " white first", 0, WHITE + " white first"},
    };
    for (const Case& c : cases) {
        const SuggestionStars read = parse_suggestion_stars(c.input);
        EXPECT_EQ(read.rank, c.rank) << c.input;
        EXPECT_EQ(read.text, c.text) << c.input;
    }
}

// A rank written back before its prompt reads back as the same rank and text; more than three
// stars are never written, and a prompt that looks ranked itself keeps its own marker after none.
TEST(SuggestionStars, AWrittenRankReadsBack)
{
    struct Case {
        std::string text;
        uint8_t rank;
        std::string written;
        uint8_t read_rank;
    };
    const Case cases[] = {
        {"run the tests", 2, BLACK + BLACK + " run the tests", 2},
        {"run the tests", 0, "run the tests", 0},
        {"tidy", 7, BLACK + BLACK + BLACK + " tidy", 3},
        {"* odd", 1, BLACK + " * odd", 1},
    };
    for (const Case& c : cases) {
        const std::string written = suggestion_stars_write(c.text, c.rank);
        EXPECT_EQ(written, c.written) << c.text;
        const SuggestionStars read = parse_suggestion_stars(written);
        EXPECT_EQ(read.rank, c.read_rank) << written;
        EXPECT_EQ(read.text, c.rank != 0 ? c.text : written) << written;
    }
}

} // namespace
} // namespace quarnel::agent
