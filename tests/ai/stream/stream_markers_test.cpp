// What the person sees of a block's text while it streams: trailers held back, everything else
// shown in order, whatever the piece boundaries.
#include "ai/stream/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

struct Shown {
    std::string text;
    std::vector<std::string> pieces;
};

// The result keeps a raw pointer to `shown`, which must outlive the parse call. The lambda
// captures nothing and reaches its target through the context pointer, copying each piece because
// a view owns nothing.
MarkerOutput output_to(Shown& shown)
{
    return {&shown, [](void* context, std::string_view piece) {
                auto& s = *static_cast<Shown*>(context);
                s.text.append(piece);
                s.pieces.emplace_back(piece);
            }};
}

// Returns only what this call released, since `shown` starts empty each time. Text still held at
// the end is not flushed: it stays in `scan.pending` and is missing from the result, which is how
// the tests see a trailer held back. A second call with the same `scan` continues the same stream.
std::string feed(MarkerScan& scan, const std::vector<std::string>& pieces)
{
    Shown shown;
    for (const std::string& piece : pieces)
        turn_markers_parse(scan, piece, output_to(shown));
    return shown.text;
}

// Cuts the pieces into one-byte strings, so that tags, escapes and multi-byte characters are split
// at every possible place.
std::vector<std::string> marker_bytes(const std::vector<std::string>& pieces)
{
    std::vector<std::string> out;
    for (const std::string& piece : pieces)
        for (char c : piece)
            out.emplace_back(1, c);
    return out;
}

// Begins with the line feed before the tag because that is held along with the block: "All done."
// followed by this shows as "All done." alone. No line feed follows the closing tag, so each case
// decides what comes next on that line.
const std::string BLOCK = "\n<quarnel-follow-ups>\n[\"Run the tests\", \"Open a PR\", \"Say \\\"hi\\\"\"]\n</quarnel-follow-ups>";

struct MarkerCase {
    const char* what;
    std::vector<std::string> pieces;
    std::string shown;
};

TEST(AnswerMarkers, TrailersStayHiddenAndOtherTextIsShownWhateverThePieces)
{
    // A tagged block stays hidden only while nothing but marker lines follows it. After BLOCK, the
    // line "RESULT: green" is shown without the block, while "Thanks." brings the whole block back
    // in its place before the sentence. A bare bracketed line differs: the marker line after it is
    // held too, so only "Done" shows until the prose "More." releases both.
    const MarkerCase cases[] = {
        {"a follow-ups block at the end", {"All done.", BLOCK}, "All done."},
        {"a marker line after the block", {"All done.", BLOCK, "\nRESULT: green"}, "All done.\nRESULT: green"},
        {"a sentence on a later line", {"All done.", BLOCK, "\n\nThanks."}, "All done." + BLOCK + "\n\nThanks."},
        {"a sentence on the closing tag's line", {"All done.", BLOCK, " ok"}, "All done." + BLOCK + " ok"},
        {"a bracketed last line", {"Done\n[\"a\", \"b\"]"}, "Done"},
        {"a bracketed line and a marker line", {"Done\n[\"a\"]\n", "RESULT: fine\n"}, "Done"},
        {"a bracketed line, then prose", {"Done\n[\"a\"]\nRESULT: fine\n", "More."}, "Done\n[\"a\"]\nRESULT: fine\nMore."},
        {"a bracket line without its bracket", {"Done\n[not closed\n", "next"}, "Done\n[not closed\nnext"},
        {"a tag-like text mid-line", {"a <b> c"}, "a <b> c"},
        {"a line feed waits for what follows", {"line\n"}, "line"},
        {"a multi-line array", {"T\n<quarnel-follow-ups>[\n \"a\",\n \"b\"\n]</quarnel-follow-ups>"}, "T"},
        {"a closing tag split across pieces",
         {"T\n<quarnel-follow-ups>[\"a\"]</quarnel-fol", "low-ups>\nRESULT: ok"},
         "T\nRESULT: ok"},
        {"a line feed inside a string ends the block there", {"T\n<quarnel-follow-ups>[\"a\n"}, "T"},
        {"but a marker line after it shows the block, which never closed",
         {"T\n<quarnel-follow-ups>[\"a\n", "PAIR: x"},
         "T\n<quarnel-follow-ups>[\"a\nPAIR: x"},
        {"a block that is no array and never closed shows with a marker line after it",
         {"T\n<quarnel-follow-ups>hello\n", "GOAL: x"},
         "T\n<quarnel-follow-ups>hello\nGOAL: x"},
        {"and other text shows the block",
         {"T\n<quarnel-follow-ups>[\"a\n", "b\"]"},
         "T\n<quarnel-follow-ups>[\"a\nb\"]"},
        {"continuation lines of CHECK", {"T", BLOCK, "\nCHECK: tests\n- unit\n- lint"}, "T\nCHECK: tests\n- unit\n- lint"},
        {"a longer word is no marker", {"T", BLOCK, "\nRESULTS: x"}, "T" + BLOCK + "\nRESULTS: x"},
        {"lower case is no marker", {"T", BLOCK, "\nresult: x"}, "T" + BLOCK + "\nresult: x"},
        {"a space before the name is no marker", {"T", BLOCK, "\n RESULT: x"}, "T" + BLOCK + "\n RESULT: x"},
        {"a tag after the block stops the scanning", {"T", BLOCK, "\n<quarnel-follow-ups>[\"z\"]"},
         "T" + BLOCK + "\n<quarnel-follow-ups>[\"z\"]"},
        {"a tag on the line after a block broken in a string is held as a new block",
         {"T\n<quarnel-follow-ups>[\"a\n", "<quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>"},
         "T\n<quarnel-follow-ups>[\"a"},
        {"a tag on the line after a bare array is held as a new block",
         {"T\n[\"x\"]\n<quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>"},
         "T\n[\"x\"]"},
        {"a tag that is no closing tag inside the block shows it", {"T\n<quarnel-follow-ups>[\"a\" <b>"},
         "T\n<quarnel-follow-ups>[\"a\" <b>"},
        {"and so does one at the start of a line", {"T\n<quarnel-follow-ups>[\"a\",\n<b> c"},
         "T\n<quarnel-follow-ups>[\"a\",\n<b> c"},
        {"a new block that starts there is held",
         {"T\n<quarnel-follow-ups>[\"a\",\n<quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>"},
         "T\n<quarnel-follow-ups>[\"a\","},
        {"and one that starts mid-line is held with its marker lines after it",
         {"T\n<quarnel-follow-ups>[\"a\" <quarnel-follow-ups>[\"b\"]</quarnel-follow-ups>\nGOAL: x"},
         "T\n<quarnel-follow-ups>[\"a\" \nGOAL: x"},
        {"a block opened mid-line ends at its first line feed", {"a <quarnel-follow-ups>\nword"},
         "a <quarnel-follow-ups>\nword"},
        {"a no-break space after a bare array is white space", {"T\n[\"x\"]\u00A0\n"}, "T"},
        {"and so is an ideographic space", {"T\n[\"x\"]\u3000 \n"}, "T"},
        {"an empty array is no follow-ups block", {"T\n<quarnel-follow-ups>[]\n", "x"},
         "T\n<quarnel-follow-ups>[]\nx"},
    };
    for (const MarkerCase& c : cases) {
        MarkerScan whole = marker_scan_new();
        EXPECT_EQ(feed(whole, c.pieces), c.shown) << c.what;
        MarkerScan split = marker_scan_new();
        EXPECT_EQ(feed(split, marker_bytes(c.pieces)), c.shown) << c.what << " (one byte at a time)";
    }
}

// One scanner takes four feeds, and each expectation is just what that feed released. The "<"
// could open a tag and is held; "b" rules that out, so both come out together. The line feed could
// start a trailer and waits for "c".
TEST(AnswerMarkers, HeldCharactersAreShownAsSoonAsTheyAreDecided)
{
    MarkerScan scan = marker_scan_new();
    EXPECT_EQ(feed(scan, {"a <"}), "a ");
    EXPECT_EQ(feed(scan, {"b"}), "<b");
    EXPECT_EQ(feed(scan, {"\n"}), "");
    EXPECT_EQ(feed(scan, {"c"}), "\nc");
    EXPECT_TRUE(scan.fed);
    EXPECT_TRUE(scan.pending.empty());
}

// Resetting drops the held characters instead of releasing them: the call gets no output to write
// to, and the next feed shows "llow-ups>" without its beginning. From then on even a complete
// follow-ups block passes through as it is.
TEST(AnswerMarkers, AResetScannerShowsEverythingUnchanged)
{
    MarkerScan scan = marker_scan_new();
    EXPECT_EQ(feed(scan, {"x\n<quarnel-fo"}), "x");
    EXPECT_EQ(scan.pending, "\n<quarnel-fo");
    turn_markers_reset(scan);
    EXPECT_TRUE(scan.pending.empty());
    EXPECT_EQ(feed(scan, {"llow-ups>", BLOCK}), "llow-ups>" + BLOCK);
}

TEST(AnswerMarkers, AnOverlongBlockIsSwallowed)
{
    MarkerScan scan = marker_scan_new();
    // The string opened here is not closed before the limit is passed, so the block stays
    // undecided: 23 bytes from the line feed to the quote, plus MARKER_PENDING_LIMIT letters.
    const std::string opening = "T\n<quarnel-follow-ups>[\"";
    EXPECT_EQ(feed(scan, {opening, std::string(MARKER_PENDING_LIMIT, 'a')}), "T");
    EXPECT_TRUE(scan.swallow);
    // Swallowing outlasts the block: the closing tag that now arrives does not end it, and the
    // ordinary line after it stays hidden too.
    EXPECT_EQ(feed(scan, {"\"]</quarnel-follow-ups>\nmore text"}), "");
}

// The colon belongs to the name and the whole string has to match, so a space on either side is
// enough to refuse it.
TEST(AnswerMarkers, MarkerNamesMatchExactly)
{
    for (const char* name : {"ULTRA:", "GOAL:", "CHECK:", "HYPOTHESIS:", "RESULT:", "PAIR:"})
        EXPECT_TRUE(turn_markers_match_name(name)) << name;
    for (const char* other : {"RESULT", "result:", " RESULT:", "RESULTS:", "PAIR: ", ""})
        EXPECT_FALSE(turn_markers_match_name(other)) << other;
}

} // namespace
} // namespace quarnel::ai

namespace quarnel::ai {
namespace {

// Texts made of the pieces that matter to the scanner, in a fixed pseudo-random order.
std::string scanner_text(uint32_t seed, bool with_markers)
{
    // Whole tags, a cut-off tag and single structural characters make the scanner start holding
    // text that it then has to give up.
    const std::vector<std::string> parts = {"\n", "<", "[", "]", "\"", " ", "a", "word", ",", "\\",
                                            "\n<quarnel-follow-ups>", "</quarnel-follow-ups>", "<quarnel-fo", "[\"x\"]"};
    const std::vector<std::string> markers = {"RESULT:", "CHECK:", "GOAL", "PAIR:"};
    std::string out;
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, as the low bits of such a generator repeat after short cycles.
        // Without markers the pick is 0 to 13; with them it goes up to 17, where 14 selects
        // "RESULT:" and 17 "PAIR:".
        const uint32_t pick = (seed >> 16) % (parts.size() + (with_markers ? markers.size() : 0));
        out += pick < parts.size() ? parts[pick] : markers[pick - parts.size()];
    }
    return out;
}

TEST(AnswerMarkers, PieceBoundariesNeverChangeWhatIsShown)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const bool with_markers = seed % 2 == 0;
        const std::string text = scanner_text(seed, with_markers);
        MarkerScan whole = marker_scan_new();
        const std::string shown = feed(whole, {text});
        MarkerScan split = marker_scan_new();
        EXPECT_EQ(feed(split, marker_bytes({text})), shown) << seed;
        // Equal output is not enough: a difference in the held text would surface as soon as more
        // input came.
        EXPECT_EQ(split.pending, whole.pending) << seed;
        if (!with_markers) {
            // Without marker lines nothing is shown out of order: what is held is the rest.
            EXPECT_EQ(shown + whole.pending, text) << seed;
        }
    }
}

} // namespace
} // namespace quarnel::ai
