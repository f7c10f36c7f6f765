// The follow-ups block at the end of an answer: tagged blocks and what may follow them, bare
// arrays on the last line, the window, and the prompt rules (prompts checked against Python's json).
#include "ai/followups.h"

#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using Prompts = std::vector<std::string>;

const std::string OPEN = "<quarnel-follow-ups>";
const std::string CLOSE = "</quarnel-follow-ups>";
const std::string FOUR = R"(["Run the tests","Show the diff","Explain the fix","Open a pull request"])";
const Prompts FOUR_PROMPTS = {"Run the tests", "Show the diff", "Explain the fix", "Open a pull request"};

// Finds the block, cuts it out and parses it, so both steps are tested on the same range. A block
// at offset 0 is parsed with line breaks allowed, one further on with them refused.
std::optional<Prompts> block_prompts(const std::string& answer)
{
    const std::optional<FollowUpsRange> range = follow_ups_block_find(answer);
    if (!range)
        return std::nullopt;
    const std::string_view block = std::string_view(answer).substr(range->start, range->end - range->start);
    return follow_ups_tag_line_parse(block, range->start == 0 ? LineBreaks::Allowed : LineBreaks::Refused);
}

TEST(FollowUpsBlockFind, FindsAFinalTaggedBlock)
{
    const std::string body = "Done: the tests pass.";
    const std::string block = "\n" + OPEN + FOUR + CLOSE;
    const std::string inline_block = OPEN + FOUR + CLOSE;
    // The range takes in the newline before the opening tag, so cutting the answer at its start
    // leaves the body without a trailing line break.
    const size_t at = body.size();
    // A block found always runs to the end of the answer; the table gives where it starts.
    struct Case {
        std::string what;
        std::string answer;
        std::optional<size_t> start;
    };
    // White space and marker lines may follow the closing tag. GOAL and PAIR lines may run on to
    // further lines, but such a line must not begin with a blank, hold < or come after an empty
    // line; RESULT takes no further line. A block inside a line starts at its tag: 7 is the length
    // of "ULTRA: " and 5 that of "text ". In the row with a mention, 8 bytes before it and 12
    // after it make the 20, and the mention itself is passed over.
    const Case cases[] = {
        {"at the end", body + block, at},
        {"white space after", body + block + "\n\n  \n", at},
        {"a blank line and a RESULT line", body + block + "\n\nRESULT: pass", at},
        {"marker lines with continuations", body + block + "\nGOAL: ship it\nthen tag\n\nCHECK: ok\nULTRA: x\nPAIR: y\nz", at},
        {"ordinary text after", body + block + "\n\nThanks!", std::nullopt},
        {"text on the closing tag's line", body + block + " and more\nRESULT: x", std::nullopt},
        {"a continuation holding <", body + block + "\nGOAL: x\nsee <here>", std::nullopt},
        {"a continuation beginning with a blank", body + block + "\nGOAL: x\n indented", std::nullopt},
        {"a continuation after a blank line", body + block + "\nGOAL: x\n\nnot a continuation", std::nullopt},
        {"a continuation after a single marker", body + block + "\nRESULT: x\nmore", std::nullopt},
        {"no closing tag", body + "\n" + OPEN + FOUR, std::nullopt},
        {"the whole answer is the block", inline_block, 0},
        {"inside a line of ULTRA", "ULTRA: " + inline_block, 7},
        {"closed on its own line", "text " + inline_block + " \t\r", 5},
        {"in ordinary text without a closing tag on the line", "text " + OPEN + " mentioned\nmore", std::nullopt},
        {"mentioned in text, then a real block", "I write " + OPEN + " at the end." + block, 20 + OPEN.size()},
        {"no tag at all", "just an answer", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FollowUpsRange> expected =
            c.start ? std::optional(FollowUpsRange{*c.start, c.answer.size()}) : std::nullopt;
        EXPECT_EQ(follow_ups_block_find(c.answer), expected) << c.what;
    }
    // The cut here includes the newline before the tag, and in the second call the one after the
    // block; the parser takes both even with line breaks refused.
    EXPECT_EQ(block_prompts(body + block), FOUR_PROMPTS);
    EXPECT_EQ(block_prompts(body + block + "\n"), FOUR_PROMPTS);
    EXPECT_EQ(block_prompts(OPEN + "\n" + FOUR + "\n" + CLOSE), FOUR_PROMPTS);
}

TEST(FollowUpsBlockFind, LooksOnlyAtTheWindow)
{
    const std::string block = "\n" + OPEN + FOUR + CLOSE;
    // 30,000 bytes with the block starting 25,000 bytes before the end: outside the window.
    std::string far = std::string(5'000, 'x') + block;
    // Spaces after a block are accepted, so the missing result here comes from the window alone.
    far += std::string(30'000 - far.size(), ' ');
    EXPECT_EQ(follow_ups_block_find(far), std::nullopt);
    const std::string near = std::string(30'000, 'x') + block;
    // The start counts from the beginning of the answer, not of the window.
    EXPECT_EQ(follow_ups_block_find(near), (FollowUpsRange{30'000, near.size()}));
    // A window that starts inside a character moves to the next character.
    const std::string wide = "\xE2\x82\xAC" + std::string(FOLLOW_UPS_WINDOW - 2, 'y');
    // The first character has 3 bytes, so the text is one byte longer than the window, which would
    // begin at that character's second byte.
    EXPECT_EQ(follow_ups_block_find(wide), std::nullopt);
    EXPECT_EQ(follow_ups_block_find_tail(wide), std::nullopt);
}

TEST(FollowUpsBlockParse, ReportsFinalityAndTheEnd)
{
    const std::string text = "a\n" + OPEN + FOUR + CLOSE;
    const size_t close_end = text.size();
    // Offset 1 is the newline before the tag. White space that ends the text moves the end, here
    // by 3 bytes; a marker line keeps the block final but leaves the end at the closing tag; prose
    // makes it not final, with the same end.
    EXPECT_EQ(follow_ups_block_parse(text, 1), (FollowUpsBlockEnd{true, close_end}));
    EXPECT_EQ(follow_ups_block_parse(text + "\n \n", 1), (FollowUpsBlockEnd{true, close_end + 3}));
    EXPECT_EQ(follow_ups_block_parse(text + "\nRESULT: r", 1), (FollowUpsBlockEnd{true, close_end}));
    EXPECT_EQ(follow_ups_block_parse(text + "\nprose", 1), (FollowUpsBlockEnd{false, close_end}));
    // With no closing tag, or a start past the end of the text, the result is the default value.
    EXPECT_EQ(follow_ups_block_parse("a\n" + OPEN + FOUR, 1), (FollowUpsBlockEnd{}));
    EXPECT_EQ(follow_ups_block_parse(text, text.size() + 1), (FollowUpsBlockEnd{}));
}

TEST(FollowUpsTagLineParse, NeedsBothTagsAndHonoursLineBreaks)
{
    const std::string one_line = OPEN + FOUR + CLOSE;
    const std::string broken = OPEN + "\n" + FOUR + "\n" + CLOSE;
    EXPECT_EQ(follow_ups_tag_line_parse(one_line, LineBreaks::Refused), FOUR_PROMPTS);
    // Refused rejects breaks between the tags when the text begins with the tag itself; a newline
    // in front of the tag lifts that, as the case with "\n" + broken shows.
    EXPECT_EQ(follow_ups_tag_line_parse(broken, LineBreaks::Refused), std::nullopt);
    EXPECT_EQ(follow_ups_tag_line_parse(broken, LineBreaks::Allowed), FOUR_PROMPTS);
    EXPECT_EQ(follow_ups_tag_line_parse("\n" + broken, LineBreaks::Refused), FOUR_PROMPTS);
    EXPECT_EQ(follow_ups_tag_line_parse(OPEN + FOUR, LineBreaks::Allowed), std::nullopt);
    EXPECT_EQ(follow_ups_tag_line_parse(FOUR + CLOSE, LineBreaks::Allowed), std::nullopt);
    EXPECT_EQ(follow_ups_tag_line_parse(OPEN + CLOSE, LineBreaks::Allowed), std::nullopt);
    EXPECT_EQ(follow_ups_tag_line_parse(" " + one_line, LineBreaks::Allowed), std::nullopt);
    // The spaces alone are as long as the window, so the block as a whole is too long to be taken.
    EXPECT_EQ(follow_ups_tag_line_parse(OPEN + std::string(FOLLOW_UPS_WINDOW, ' ') + FOUR + CLOSE, LineBreaks::Allowed),
              std::nullopt);
}

TEST(FollowUpsBlockFindTail, TakesABareArrayOnTheLastLine)
{
    const std::string three = R"(["Run it","Test it","Ship it"])";
    struct Case {
        std::string what;
        std::string answer;
        std::optional<FollowUpsRange> range;
    };
    // Offset 5 is the newline after "Done.", so the array begins at 6 and ends at 6 plus its
    // length. White space up to the end of the answer joins the range, as the two newlines that
    // make it 8; once marker lines follow, the range stops at the array and they stay. The array's
    // line must begin with its bracket, and a list of two is refused as in the array parser.
    const Case cases[] = {
        {"last line", "Done.\n" + three, FollowUpsRange{5, 6 + three.size()}},
        {"blank lines after", "Done.\n" + three + "\n\n", FollowUpsRange{5, 8 + three.size()}},
        {"a GOAL line after stays", "Done.\n" + three + "\nGOAL: next", FollowUpsRange{5, 6 + three.size()}},
        {"markers and blanks after", "Done.\n" + three + "\n\nRESULT: r\n\nULTRA: u\n", FollowUpsRange{5, 6 + three.size()}},
        {"the only line", three, FollowUpsRange{0, three.size()}},
        {"white space around the array", "Done.\n" + three + "  ", FollowUpsRange{5, 8 + three.size()}},
        {"an indented array", "Done.\n  " + three, std::nullopt},
        {"prose last", three + "\nThat is all.", std::nullopt},
        {"two prompts", "Done.\n[\"a\",\"b\"]", std::nullopt},
        {"a marker line holding the array", "Done.\nRESULT: " + three, std::nullopt},
        {"only markers", "GOAL: x\n\nRESULT: y", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(follow_ups_block_find_tail(c.answer), c.range) << c.what;
    // The first line of a long text is cut by the window, so it is not taken.
    const std::string long_line = "[\"" + std::string(FOLLOW_UPS_WINDOW, 'a') + "\",\"b\",\"c\"]";
    EXPECT_EQ(follow_ups_block_find_tail(long_line), std::nullopt);
}

TEST(JsonStringArrayParse, TakesThreeToEightCleanPrompts)
{
    const std::string p512(512, 'p');
    struct Case {
        std::string what;
        std::string text;
        std::optional<Prompts> prompts;
    };
    const Case cases[] = {
        {"three", R"(["a","b","c"])", Prompts{"a", "b", "c"}},
        {"eight with white space", R"( [ "1" , "2","3","4","5","6","7", "8" ] )", Prompts{"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"escapes decoded", R"(["caf\u00e9","\"q\"","a\/b"])", Prompts{"caf\xC3\xA9", "\"q\"", "a/b"}},
        {"a pair of surrogates", R"(["\ud83d\ude00","b","c"])", Prompts{"\xF0\x9F\x98\x80", "b", "c"}},
        {"512 bytes", "[\"" + p512 + "\",\"b\",\"c\"]", Prompts{p512, "b", "c"}},
        {"two", R"(["a","b"])", std::nullopt},
        {"nine", R"(["1","2","3","4","5","6","7","8","9"])", std::nullopt},
        {"a comma after the eighth", R"(["1","2","3","4","5","6","7","8",])", std::nullopt},
        {"trailing comma", R"(["a","b","c",])", std::nullopt},
        {"513 bytes", "[\"" + p512 + "p\",\"b\",\"c\"]", std::nullopt},
        {"a tab escape", R"(["a\tb","b","c"])", std::nullopt},
        {"a raw tab", "[\"a\tb\",\"b\",\"c\"]", std::nullopt},
        {"a line separator", "[\"a\xE2\x80\xA8\",\"b\",\"c\"]", std::nullopt},
        {"a paragraph separator escaped", R"(["a\u2029","b","c"])", std::nullopt},
        {"a C1 control", R"(["a\u0085","b","c"])", std::nullopt},
        {"DEL", R"(["a\u007f","b","c"])", std::nullopt},
        {"blank", R"(["  ","b","c"])", std::nullopt},
        {"blank with a no-break space", R"(["\u00a0","b","c"])", std::nullopt},
        {"empty", R"(["","b","c"])", std::nullopt},
        {"a lone surrogate", R"(["\ud83d","b","c"])", std::nullopt},
        {"invalid UTF-8", "[\"\xFF\",\"b\",\"c\"]", std::nullopt},
        {"a number", R"(["a",2,"c","d"])", std::nullopt},
        {"missing comma", R"(["a" "b","c","d"])", std::nullopt},
        {"text after", R"(["a","b","c"] x)", std::nullopt},
        {"an object", R"({"a":"b"})", std::nullopt},
        {"unclosed", R"(["a","b","c")", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_string_array_parse(c.text), c.prompts) << c.what;
    EXPECT_EQ(follow_ups_parse_list("  " + std::string(R"(["a","b","c"])") + "\t"), (Prompts{"a", "b", "c"}));
    // The list form takes blanks and tabs around the array but no line break inside it, where
    // json_string_array_parse allows one, as the Python test shows.
    EXPECT_EQ(follow_ups_parse_list("[\"a\",\n\"b\",\"c\"]"), std::nullopt);
    EXPECT_EQ(follow_ups_parse_list(R"(["a","b","c"] x)"), std::nullopt);
}

// Python's json.dumps serves as an independent encoder: the same prompts come back once with
// escapes and once as UTF-8, and both must decode to the input.
TEST(JsonStringArrayParse, PromptsAgreeWithPythonsJson)
{
    const std::vector<std::string> prompts = {
        "Explain the \"diff\"", "Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x9A\x80", "back\\slash and /slash", "tab-free <b>html</b>",
        "\xE4\xB8\xAD\xE6\x96\x87\xE6\x8F\x90\xE7\xA4\xBA", "emoji \xF0\x9F\x98\x80 end",
    };
    std::string input;
    // Hex keeps quotes, backslashes and non-ASCII bytes out of the pipe; the script turns each
    // line back into a prompt.
    for (const std::string& p : prompts)
        input += quarnel::ai::test::to_hex(p) + "\n";
    // Python writes the array with every non-ASCII character escaped, surrogate pairs included.
    const std::vector<std::string> lines = test::python_lines(
        "import sys, json\n"
        "items = [bytes.fromhex(l.strip()).decode('utf-8') for l in sys.stdin if l.strip()]\n"
        "print(json.dumps(items, ensure_ascii=True))\n"
        "print(json.dumps(items, ensure_ascii=False, indent=1))\n",
        input);
    // Six prompts give 9 lines: the compact one, then a bracket, six items and a bracket. The
    // reads of lines below depend on this count, so it is an ASSERT.
    ASSERT_EQ(lines.size(), 2 + prompts.size() + 1) << "one compact line, then the indented array";
    EXPECT_EQ(json_string_array_parse(lines[0]), prompts);
    std::string indented;
    for (size_t i = 1; i < lines.size(); ++i)
        indented += lines[i] + "\n";
    EXPECT_EQ(json_string_array_parse(indented), prompts);
    EXPECT_EQ(follow_ups_parse_list(indented), std::nullopt);
}

} // namespace
} // namespace quarnel::ai
