// The answer tail filter: what of a streamed block the person sees, and when, while the
// follow-ups block and the marker lines after it are held back.
#include "agent/answer_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

// Keeps one entry for each call the filter makes to its receiver, so a test can compare either the
// joined text or the exact cuts between pieces.
struct Sent {
    std::vector<std::string> pieces;
    std::string all() const
    {
        std::string out;
        for (const std::string& piece : pieces)
            out += piece;
        return out;
    }
};

// The receiver holds the address of `sent`, which therefore has to outlive the push it is passed
// to. The callback captures nothing and finds its target through the context pointer; it copies
// the view into a string of its own, so the pieces stay readable after the push returns.
AnswerTailReceiver to(Sent& sent)
{
    return {&sent, [](void* context, std::string_view text) {
                static_cast<Sent*>(context)->pieces.emplace_back(text);
            }};
}

// Pushes each piece and records what was visible after it.
std::vector<std::string> visible_after_each(const std::vector<std::string>& pieces)
{
    // One filter takes all the pieces of a case, so what is held back after one piece is still
    // there to be judged with the next.
    AnswerTailFilter filter = answer_tail_filter_new();
    Sent sent;
    std::vector<std::string> seen;
    for (const std::string& piece : pieces) {
        answer_tail_filter_push(filter, piece, to(sent));
        // The snapshot is the whole text so far, not what this piece added: the pieces "one\n" and
        // "two" give "one" and then "one\ntwo".
        seen.push_back(sent.all());
    }
    return seen;
}

// It begins with a line feed, so "Done." + BLOCK puts the tag at the start of a line and that line
// feed is held along with it. It ends without one, so the cases decide what follows the closing
// tag.
const std::string BLOCK = "\n<quarnel-follow-ups>[\"★★★ ship it\"]</quarnel-follow-ups>";

// A held block can end in two ways here. A marker, meaning upper-case letters at the start of a
// line followed by a colon, goes out alone and the block stays hidden. Other text shows the block
// as well, in its original place.
TEST(AnswerTail, VisibleTextGrowsAsEachPieceProvesItOrdinary)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> visible;
    };
    // In the row with "GOAL", the line feed and the word add nothing to the snapshots, since
    // "GOAL" could still become an ordinary word. The colon settles it and "\nGOAL:" appears.
    // Indented, lower-case and bold forms fail the marker test at once and bring the block out
    // with them.
    const Case cases[] = {
        {"a held line feed goes out with the next word", {"one\ntwo"}, {"one\ntwo"}},
        {"a trailing line feed waits", {"one\n", "two"}, {"one", "one\ntwo"}},
        {"the block after a sentence is hidden", {"Done." + BLOCK}, {"Done."}},
        {"a marker after the block shows at its colon",
         {"Done." + BLOCK, "\n", "GOAL", ":", " done"},
         {"Done.", "Done.", "Done.", "Done.\nGOAL:", "Done.\nGOAL: done"}},
        {"an ordinary word releases the block", {"Done." + BLOCK, "\nword"}, {"Done.", "Done." + BLOCK + "\nword"}},
        {"an indented marker is ordinary", {"Done." + BLOCK, "\n  GOAL: done"}, {"Done.", "Done." + BLOCK + "\n  GOAL: done"}},
        {"a lone < waits for the next letter", {"a <", "b"}, {"a ", "a <b"}},
        {"a bare array and a marker stay held", {"\n[\"x\"]\nPAIR: done\n", "word"}, {"", "\n[\"x\"]\nPAIR: done\nword"}},
        {"a line opened by [ without ] is released", {"[abc\n", "d"}, {"[abc", "[abc\nd"}},
        {"lower case is no marker", {"Done." + BLOCK, "\ngoal: done"}, {"Done.", "Done." + BLOCK + "\ngoal: done"}},
        {"bold is no marker", {"Done." + BLOCK, "\n**GOAL:**"}, {"Done.", "Done." + BLOCK + "\n**GOAL:**"}},
        {"a marker in ordinary text is sent as it comes", {"ULTRA: go", " on"}, {"ULTRA: go", "ULTRA: go on"}},
        {"a closing tag split across pieces",
         {"T\n<quarnel-follow-ups>[\"a\"]</quarnel-fo", "llow-ups>", "\nRESULT: ok"},
         {"T", "T", "T\nRESULT: ok"}},
        {"a carriage return before a marker goes with it", {"T" + BLOCK, "\r\n", "CHECK:"}, {"T", "T", "T\r\nCHECK:"}},
    };
    // Vector equality compares the lengths too, so a row needs exactly one visible entry for each
    // piece.
    for (const Case& c : cases)
        EXPECT_EQ(visible_after_each(c.pieces), c.visible) << c.what;
}

TEST(AnswerTail, BlocksThatStartMidLineOrBreakOffAreJudgedByTheirScanner)
{
    // "Text " is five bytes long, so `mid.substr(5)` below is exactly the block without the words
    // before it.
    const std::string mid = "Text <quarnel-follow-ups>[\"a\"]</quarnel-follow-ups>";
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> visible;
    };
    // In the second row "\n" stays held, because a marker could still follow. "<b>" cannot open a
    // follow-ups block, so everything held comes out, and the later GOAL line is then sent as
    // plain text instead of being weighed as a marker.
    const Case cases[] = {
        {"a block opened mid-line is held", {mid}, {"Text "}},
        {"after a mid-line block a tag lets everything through from then on",
         {mid, "\n", "<b>", "\nGOAL: x"},
         {"Text ", "Text ", "Text " + mid.substr(5) + "\n<b>", "Text " + mid.substr(5) + "\n<b>\nGOAL: x"}},
        {"a block that is no array ends at its line feed and the next word releases it",
         {"T\n<quarnel-follow-ups>hello\n", "world"},
         {"T", "T\n<quarnel-follow-ups>hello\nworld"}},
        {"a marker line after the block, then a line after a GOAL line is shown",
         {"T" + BLOCK, "\nGOAL: done\n", "more words\n"},
         {"T", "T\nGOAL: done", "T\nGOAL: done\nmore words"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible_after_each(c.pieces), c.visible) << c.what;
}

// Looks at the single pieces, which the joined snapshots of the other tests cannot tell apart.
TEST(AnswerTail, AMarkerAfterTheBlockGoesOutWithItsLineFeedInOnePiece)
{
    AnswerTailFilter filter = answer_tail_filter_new();
    Sent sent;
    answer_tail_filter_push(filter, "Done." + BLOCK, to(sent));
    answer_tail_filter_push(filter, "\nGOAL", to(sent));
    // No empty piece is sent for a push that shows nothing: the count stays at one while "\nGOAL"
    // waits for its colon.
    EXPECT_EQ(sent.pieces, (std::vector<std::string>{"Done."}));
    answer_tail_filter_push(filter, ": done", to(sent));
    // The colon cuts the second push in two. What was held and the colon form one piece, and the
    // rest of the push, " done", follows as another.
    EXPECT_EQ(sent.pieces, (std::vector<std::string>{"Done.", "\nGOAL:", " done"}));
}

TEST(AnswerTail, BlankLinesMarkersAndLimitsAfterAHeldBlock)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> visible;
    };
    // When a block is released after its marker line has already gone out, it can only be
    // appended, so the second row shows BLOCK behind "GOAL: x" and not in its original place. In
    // the third row 30,000 spaces are more than is held; everything comes out and the filter no
    // longer holds the GOAL line back.
    const Case cases[] = {
        {"blank lines before a marker go out with it", {"T" + BLOCK, "\n\nGOAL: x"}, {"T", "T\n\nGOAL: x"}},
        {"a blank line after a GOAL line ends its lines: the block is shown after the marker line",
         {"T" + BLOCK, "\nGOAL: x\n\nplain"},
         {"T", "T\nGOAL: x" + BLOCK + "\n\nplain"}},
        {"white space that outgrows the buffer lets everything through",
         {"T" + BLOCK, std::string(30000, ' '), "\nGOAL: x"},
         {"T", "T" + BLOCK + std::string(30000, ' '), "T" + BLOCK + std::string(30000, ' ') + "\nGOAL: x"}},
        {"an overlong bracket line is released", {"[" + std::string(30000, 'a')}, {"[" + std::string(30000, 'a')}},
        {"a bare array, a blank line and a marker stay held", {"\n[\"x\"]\n  \nRESULT: ok\n"}, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible_after_each(c.pieces), c.visible) << c.what;
}

TEST(AnswerTail, MarkerLinesFollowOneAnotherAndTheArrayFormHoldsThem)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> visible;
    };
    // A tagged block lets marker lines out while it stays hidden itself, but a bare array keeps
    // them back with it: "\nGOAL: a\n" appears in the second row only once "word" releases the
    // lot. The last row matches the opening tag up to "<quarnel-" and fails at "x", so it is shown
    // within the same push.
    const Case cases[] = {
        {"one marker line after another", {"T" + BLOCK, "\nGOAL: a\nPAIR: b"}, {"T", "T\nGOAL: a\nPAIR: b"}},
        {"after a bare array a marker line stays held until a word releases all",
         {"T\n[\"x\"]\nGOAL: a\n", "word"},
         {"T", "T\n[\"x\"]\nGOAL: a\nword"}},
        {"an opening tag broken off after some bytes is shown", {"a\n<quarnel-x"}, {"a\n<quarnel-x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible_after_each(c.pieces), c.visible) << c.what;
}

TEST(AnswerTail, ABlockThatNeverClosesIsShownOnceTextProvesItOrdinary)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> visible;
    };
    // The quote before `a` is still open at the line feed and no closing tag has come. That alone
    // does not show the block; the bytes after the line feed decide.
    const std::string broken = "T\n<quarnel-follow-ups>[\"a\n";
    // In the second row "<" is enough to give up on the broken block, yet it may open a new one,
    // so the line feed and "<" stay behind while the older text is shown. The final "\nword" then
    // releases the second block too. The last row has 1 + 24,702 + 1 = 24,704 bytes, which are
    // still held until the line feed arrives.
    const Case cases[] = {
        {"a marker line after a block broken in a string shows all of it with its line feed",
         {broken, "GOAL: x"},
         {"T", broken + "GOAL: x"}},
        {"a tag on the next line keeps its line feed held as the start of a new block",
         {broken, "<", "quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>", "\nword"},
         {"T", "T\n<quarnel-follow-ups>[\"a", "T\n<quarnel-follow-ups>[\"a",
          broken + "<quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>\nword"}},
        {"after a bare array as well", {"T\n[\"x\"]\n", "<", "b"}, {"T", "T\n[\"x\"]", "T\n[\"x\"]\n<b"}},
        {"a tag inside the block that is not the closing tag shows what was held",
         {"T\n<quarnel-follow-ups>[\"a\" <", "b>", " c"},
         {"T", "T\n<quarnel-follow-ups>[\"a\" <b>", "T\n<quarnel-follow-ups>[\"a\" <b> c"}},
        {"a bare array line of the most that is held is shown at its line feed",
         {"[" + std::string(24702, 'a') + "]", "\n"},
         {"", "[" + std::string(24702, 'a') + "]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible_after_each(c.pieces), c.visible) << c.what;
}

TEST(AnswerTail, AFirstBlockIsReleasedByTextAndASecondStaysHeld)
{
    // In a single push the first block is followed by "\nmiddle text" and comes out, while the
    // second has nothing after it and stays held. Being released once does not stop the filter
    // from holding a later block.
    const std::string text = "A" + BLOCK + "\nmiddle text\nB" + BLOCK;
    const std::vector<std::string> seen = visible_after_each({text});
    EXPECT_EQ(seen.back(), "A" + BLOCK + "\nmiddle text\nB");
}

TEST(AnswerTail, ALineWithATagAfterACheckLineShowsTheBlockAfterTheMarkerLine)
{
    const std::vector<std::string> seen =
        visible_after_each({"T" + BLOCK, "\nCHECK: tests pass\n", "see <b>"});
    EXPECT_EQ(seen[1], "T\nCHECK: tests pass");
    // "see " is sent as it comes, and only the tag after it releases the block. The block
    // therefore lands between "see " and "<b>", in the middle of the line.
    EXPECT_EQ(seen[2], "T\nCHECK: tests pass\nsee " + BLOCK + "<b>");
}

TEST(AnswerTail, AnOverlongBlockHidesTheRestOfTheAnswer)
{
    // The array inside the tag outgrows what is held before its string is closed. Unlike overlong
    // white space or an overlong bracket line, this does not let the text through: the closing tag
    // and the words after it stay hidden as well.
    std::string huge = "T\n<quarnel-follow-ups>[\"" + std::string(30000, 'x');
    const std::vector<std::string> seen = visible_after_each({huge, "\"]</quarnel-follow-ups>\nmore words"});
    EXPECT_EQ(seen, (std::vector<std::string>{"T", "T"}));
}

TEST(AnswerTail, WithoutAReceiverOnlyTheStateMoves)
{
    AnswerTailFilter filter = answer_tail_filter_new();
    // The empty braces give a receiver without a callback, so the push must not try to send
    // "Done.".
    answer_tail_filter_push(filter, "Done." + BLOCK, {});
    EXPECT_TRUE(filter.fed);
    // What would have been sent is not kept for later: `pending` holds the block with its leading
    // line feed, but not "Done.".
    EXPECT_EQ(filter.pending, BLOCK);
}

} // namespace
} // namespace quarnel::agent
