// Degenerate loops at the end of a streamed block, and texts that come close without being one.
#include "ai/stream/repetition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quarnel::ai {
namespace {

std::string repeated(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out.append(piece);
    return out;
}

// `length` bytes where `percent` of them are '=' at scattered places and the last 64 (when
// `flood_end`) are all '='; the rest are letters, so no short period appears.
std::string scattered_flood(unsigned percent, size_t length = 4096, bool flood_end = true, uint32_t seed = 12345)
{
    // Draws two values from each step of the generator: the upper bits decide between '=' and a
    // letter, lower ones choose the letter. With the default length, `flood_end` forces '=' from
    // index 4032 on. The fixed seed makes the bytes the same on each run.
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        const bool flood = (flood_end && i + 64 >= length) || (seed >> 16) % 100 < percent;
        out.push_back(flood ? '=' : static_cast<char>('a' + (seed >> 8) % 26));
    }
    return out;
}

std::string distinct_bytes(size_t count)
{
    // Holds 65 different bytes, just enough for the longest period the tests ask for; a larger
    // count would be cut to 65.
    const std::string_view pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-*";
    return std::string(pool.substr(0, count));
}

std::string staircase(size_t lines)
{
    const std::string prefix = "staircase row of the drawing:   "; // 32 bytes
    std::string out;
    // The rows grow by one '#' and end at 32, so 32 lines run from 1 to 32 and 31 lines from 2 to
    // 32. `lines` must not exceed 33, because the unsigned subtraction would wrap and the loop
    // would add nothing.
    for (size_t k = 33 - lines; k <= 32; ++k)
        out += prefix + std::string(k, '#') + "\n";
    return out;
}

std::string tag_lines(std::string_view name, std::string_view value, size_t lines)
{
    std::string out;
    for (size_t i = 0; i < lines; ++i)
        out += "<" + std::string(name) + ">" + std::string(value) + "</" + std::string(name) + ">\n";
    return out;
}

std::string alternating(size_t lines)
{
    std::string out;
    for (size_t i = 0; i < lines; ++i)
        out += i % 2 == 0 ? "checking\n" : "  waiting\n";
    return out;
}

struct RepetitionCase {
    const char* what;
    std::string text;
    RepetitionLoop expected;
};

TEST(RepetitionLoop, FindsLoopsAndTheirStartAndPassesNearMisses)
{
    const std::string intro(100, 'x');
    const std::string prose = repeated("An ordinary sentence of the answer, nothing repeated here.\n", 20);
    std::string varied_tags;
    // The names differ only in the number after their 14-byte common prefix, so no two lines are
    // equal.
    for (size_t i = 0; i < 40; ++i) {
        const std::string name = "progress_note_" + std::to_string(i);
        varied_tags += "<" + name + ">same value" + "</" + name + ">\n";
    }
    // Expected starts are byte offsets, mostly the length of the introduction. In the case of the
    // start inside a character, the bytes are C2 A9 C3 A9 C3 A9 and so on: the two-byte period
    // already holds from the A9 at offset 1, which is the second half of a character, so the start
    // moves on to 2. The tag lines with 10-byte and 9-byte names are both 34 bytes long, which
    // leaves the name length as the deciding difference.
    const RepetitionCase cases[] = {
        {"a two-byte pair over the whole text", repeated("ab", 2048), {true, 0}},
        {"a pair after an introduction", intro + repeated("ab", 2048), {true, 100}},
        {"a period of 64 bytes", repeated(distinct_bytes(64), 70), {true, 0}},
        {"a period of 65 bytes is no short period", repeated(distinct_bytes(65), 70), {}},
        {"a start inside a character moves to its end", "\xC2\xA9" + repeated("\xC3\xA9", 2100), {true, 2}},
        {"one character, but shorter than 4,096 bytes", std::string(4000, 'a'), {}},
        {"a punctuation flood at 90%", prose + scattered_flood(90), {true, prose.size()}},
        {"80% punctuation is no flood", prose + scattered_flood(80), {}},
        {"40 lines of two short words", "Intro line here\n" + alternating(40), {true, 16}},
        {"39 lines of two short words", "Intro line here\n" + alternating(39), {}},
        {"tag lines with a 10-byte name", "Notes:\n" + tag_lines("step_label", "value123", 40), {true, 7}},
        {"tag lines with a 9-byte name", "Notes:\n" + tag_lines("step_labl", "value12345", 40), {}},
        {"tag names that share a long prefix", "Notes:\n" + varied_tags, {true, 7}},
        {"a growing staircase of 32 lines", "Here is a picture:\n" + staircase(32), {true, 19}},
        {"a staircase of 31 lines", "Here is a picture:\n" + staircase(31), {}},
        {"ordinary prose", prose, {}},
        {"no line feed in the last 2,048 bytes", prose + std::string(2100, 'q') + "!", {}},
    };
    for (const RepetitionCase& c : cases) {
        const RepetitionLoop found = stream_detect_repetition_loop(c.text);
        EXPECT_EQ(found.found, c.expected.found) << c.what;
        if (c.expected.found) {
            EXPECT_EQ(found.start, c.expected.start) << c.what;
        }
    }
}

TEST(RepetitionLoop, AFloodReachesBackOverFullWindowsToTheStartOfTheirLine)
{
    // Three windows before the tail still hold the character at least 32 times; the window
    // before them does not, and its last line began 10 bytes before its end.
    const std::string head = repeated("Some lines of ordinary text before it.\n", 10) + "0123456789";
    // The middle stretch is 192 bytes at 80%. The table shows that this share is no flood for the
    // tail itself, yet it is enough to extend a flood found after it.
    const std::string text = head + scattered_flood(80, 3 * 64, false, 7) + scattered_flood(90);
    EXPECT_EQ(stream_detect_repetition_loop(text), (RepetitionLoop{true, head.size() - 10}));
}

} // namespace
} // namespace quarnel::ai
