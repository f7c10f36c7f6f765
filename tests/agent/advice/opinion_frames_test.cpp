#include "agent/advice/opinion_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel::agent;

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

TEST(OpinionFrames, CouncilFrameEscapesHeadingLikeLines)
{
    const std::vector<CouncilSeatAnswer> positions = {{"m1", "## Plan\nuse a map"}, {"m2", " # already spaced\n#"}};
    const std::vector<CouncilSeatAnswer> critiques = {{"m1", "agree"}, {"m2", "### no"}};
    // Only the frame's own headings begin a line with "#": every answer line that would is pushed
    // in by a space, after the answer is trimmed.
    EXPECT_EQ(council_frame(2, " pick one ", positions, critiques, "m1", "map\r\n## wins"),
              "[Council of 2 models on the question \"pick one\"]\n"
              "## Round 1 \xE2\x80\x94 positions\n### m1\n ## Plan\nuse a map\n### m2\n # already spaced\n #\n"
              "## Round 2 \xE2\x80\x94 critique\n### m1\nagree\n### m2\n ### no\n"
              "## Synthesis \xE2\x80\x94 m1\nmap\n ## wins\n" +
                  std::string(COUNCIL_FRAME_TAG));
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
