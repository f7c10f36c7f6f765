#include "agent/advice/opinion_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel::agent;

std::string council_text(std::string_view head, std::string_view body)
{
    return std::string(head) + std::string(body) + std::string(COUNCIL_FRAME_TAG);
}

TEST(OpinionFrames, AdviceRoundTrip)
{
    const std::string framed = advice_frame("gpt-5@openai", "  which cache?\n", "\n Use the LRU one.\n\n");
    EXPECT_EQ(framed, "[Advice from model gpt-5@openai on the question \"which cache?\"]\nUse the LRU one.\n" +
                          std::string(ADVICE_FRAME_TAG));
    const auto parsed = advice_message_parse(framed);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, (AdviceMessage{"gpt-5@openai", "which cache?", "Use the LRU one."}));

    // 101 bytes with an empty middle: no separators, so not a frame; nor is a text without the tag.
    std::string empty_middle = std::string(ADVICE_FRAME_OPEN) + std::string(ADVICE_FRAME_TAG);
    ASSERT_EQ(empty_middle.size(), 101u);
    EXPECT_FALSE(advice_message_parse(empty_middle));
    EXPECT_FALSE(advice_message_parse(framed.substr(0, framed.size() - 1)));
    EXPECT_FALSE(advice_message_parse("[Advice from model m\"]\nno question opener here, long enough to pass the "
                                      "size test.\n" + std::string(ADVICE_FRAME_TAG)));
}

TEST(OpinionFrames, CouncilRoundTripKeepsHeadingLikeLines)
{
    const std::vector<CouncilSeatAnswer> positions = {{"m1", "## Plan\nuse a map"}, {"m2", " # already spaced\n#"}};
    const std::vector<CouncilSeatAnswer> critiques = {{"m1", "agree"}, {"m2", "### no"}};
    const std::string framed = council_frame(2, " pick one ", positions, critiques, "m1", "map\r\n## wins");
    EXPECT_NE(framed.find("\n ## Plan\n"), std::string::npos) << framed;
    const auto parsed = council_message_parse(framed);
    ASSERT_TRUE(parsed.has_value()) << framed;
    EXPECT_EQ(parsed->question, "pick one");
    EXPECT_EQ(parsed->members, 2u);
    ASSERT_EQ(parsed->rounds.size(), 2u);
    // A line that already began with " #" comes back without its space.
    EXPECT_EQ(parsed->rounds[0],
              (std::vector<CouncilSeatAnswer>{{"m1", "## Plan\nuse a map"}, {"m2", "# already spaced\n#"}}));
    EXPECT_EQ(parsed->rounds[1], critiques);
    EXPECT_EQ(parsed->synthesis_model, "m1");
    EXPECT_EQ(parsed->synthesis, "map\n## wins");
}

TEST(OpinionFrames, CouncilFramesThatAreNotRecognised)
{
    const std::string head = "[Council of 3 models on the question \"q\"]\n";
    const std::string synthesis = "## Synthesis — m\nsummed up, with enough words to pass the size test\n";
    struct Case {
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {council_text(head, "## Round 1 — positions\n### a\nx\n" + synthesis), true},
        {council_text("[Council of +3 models on the question \"q\"]\n", synthesis), true},
        {council_text("[Council of -3 models on the question \"q\"]\n", synthesis), false},
        {council_text("[Council of 3x models on the question \"q\"]\n", synthesis), false},
        {council_text("[Council of  models on the question \"q\"]\n", synthesis), false},
        {council_text(head, "## Notes\nstray\n" + synthesis), false},
        {council_text(head, "## Round 1 — positions\n### a\nx\n"), false},
        {council_text(head, "## Rou\n" + synthesis), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(council_message_parse(c.text).has_value(), c.found) << c.text;
    const auto empty_round = council_message_parse(council_text(head, "## Round 1\nno seats\n" + synthesis));
    ASSERT_TRUE(empty_round);
    ASSERT_EQ(empty_round->rounds.size(), 1u);
    EXPECT_TRUE(empty_round->rounds[0].empty());
}

TEST(OpinionFrames, SectionsSplitAtTheirMarker)
{
    std::string_view rest = "## A\nline\n### inner\n## B\n## C";
    auto a = framed_section_next(rest, "## ");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->heading, "A");
    EXPECT_EQ(a->body, "line\n### inner\n");
    auto b = framed_section_next(rest, "## ");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->heading, "B");
    EXPECT_EQ(b->body, "");
    auto c = framed_section_next(rest, "## ");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->heading, "C");
    EXPECT_TRUE(rest.empty());
    EXPECT_FALSE(framed_section_next(rest, "## "));
    std::string_view other = "text first\n## A\n";
    EXPECT_FALSE(framed_section_next(other, "## "));
}

TEST(OpinionFrames, AnswerCutAndQuestion)
{
    EXPECT_EQ(council_question_text("  why?\n"), "The human's question to the council:\nwhy?");
    EXPECT_EQ(council_answer_cut(std::string(4096, 'a')), std::string(4096, 'a'));
    const std::string cut = council_answer_cut(std::string(5000, 'a'));
    EXPECT_EQ(cut, std::string(4077, 'a') + "\n[… cut at 4 KiB]");
    EXPECT_LE(cut.size(), COUNCIL_ANSWER_MAX);
    // A character straddling the cut goes whole; blanks before the cut are trimmed.
    const std::string straddling = std::string(4076, 'b') + "\xC3\xA9" + std::string(1000, 'c');
    EXPECT_EQ(council_answer_cut(straddling), std::string(4076, 'b') + "\n[… cut at 4 KiB]");
    const std::string blanks = std::string(4070, 'd') + std::string(20, ' ') + std::string(1000, 'e');
    EXPECT_EQ(council_answer_cut(blanks), std::string(4070, 'd') + "\n[… cut at 4 KiB]");
}

} // namespace
