// The control lines at the end of an answer: the last `ULTRA:` line and its goal, the cleaned
// answer lines, and the first non-blank line cut to a byte limit.
#include "agent/answer_tail.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(AnswerTailUltra, LineTable)
{
    using K = UltraLine::Kind;
    struct Case {
        std::string text;
        UltraLine expected;
    };
    const std::vector<Case> cases = {
        {"Work.\n**ULTRA: goal**\nGOAL: ship the parser\nCHECK: tests pass\n", {K::Goal, "ship the parser"}},
        {"ULTRA: done, all reviewed", {K::Done, ""}},
        {"ULTRA: done.", {}},
        {"ULTRA: WAIT\u2014for the person", {K::Wait, ""}},
        {"ULTRA: waiting", {}},
        {"ULTRA:", {}},
        {"ULTRA: `done`", {K::Done, ""}},
        {"ULTRA: done-ish", {K::Done, ""}},
        {"ULTRA: wait\r\nthen\r\nULTRA: done\r\n", {K::Done, ""}},
        {"ULTRA: done\nULTRA: nope", {}},
        {"no control line", {}},
        {"ULTRA: goal\nno goal line\n", {}},
        // Goal lines run on until CHECK:, markdown marks on GOAL: lines stripped.
        {"ULTRA: goal\n`GOAL: first part`\nsecond part\n\nCHECK: x\nafter check\n", {K::Goal, "first part\nsecond part"}},
        // The follow-ups block is no part of the goal, inline or as a block.
        {"ULTRA: goal\nGOAL: build it\nmore <quarnel-follow-ups>[\"a\",\"b\",\"c\"]</quarnel-follow-ups>\n",
         {K::Goal, "build it\nmore"}},
        {"ULTRA: goal\nGOAL: build it\n<quarnel-follow-ups>\n[\"a\",\"b\",\"c\"]\n</quarnel-follow-ups>\n",
         {K::Goal, "build it"}},
        {"ULTRA: goal\nGOAL: build it\n[\"next one\",\"next two\",\"next three\"]\n", {K::Goal, "build it"}},
        // A bare GOAL: line opens the goal; its text comes on the lines below.
        {"ULTRA: goal\n**GOAL:**\nship the parser\nwith tests\nCHECK: green\n", {K::Goal, "ship the parser\nwith tests"}},
        {"ULTRA: goal\nGOAL:\nCHECK: nothing set\n", {}},
    };
    for (const Case& c : cases) {
        const UltraLine parsed = ultra_line_parse(c.text);
        EXPECT_EQ(parsed.kind, c.expected.kind) << c.text;
        EXPECT_EQ(parsed.goal, c.expected.goal) << c.text;
    }
}

TEST(AnswerTailUltra, FirstNonblankLineCut)
{
    EXPECT_EQ(first_nonblank_line_cut("\n   \n  word  \nsecond", 80), "word");
    EXPECT_EQ(first_nonblank_line_cut("", 80), "");
    std::string cyrillic;
    for (int i = 0; i < 50; ++i)
        cyrillic += "ж"; // 100 bytes
    const std::string cut = first_nonblank_line_cut(cyrillic, 80);
    EXPECT_EQ(cut, cyrillic.substr(0, 78) + "…");
    EXPECT_EQ(first_nonblank_line_cut(cyrillic.substr(0, 80), 80), cyrillic.substr(0, 80));
}

} // namespace
} // namespace quarnel::agent
