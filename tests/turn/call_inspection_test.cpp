/*
 * Checks the small readers that look into a tool call before anything is done with it: the words
 * of a shell command, the flags for editing in place, and integer arguments in JSON text. The word
 * reader and the flag check share a `CommandWordCursor`, which moves forward as words are taken,
 * so the result of the flag check depends on where the cursor stands. The JSON reader works on the
 * raw argument text alone.
 */
#include "turn/call_inspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarnel::turn;

namespace {

std::vector<std::string> inspection_words(std::string_view command)
{
    CommandWordCursor cursor(command);
    std::vector<std::string> words;
    while (const auto word = command_words_next(cursor))
        words.emplace_back(*word);
    return words;
}

bool inspection_in_place(std::string_view command)
{
    // Taking one word first moves the cursor past the command, so the check starts at its
    // arguments.
    CommandWordCursor cursor(command);
    (void)command_words_next(cursor);
    return command_has_in_place_flag(cursor);
}

} // namespace

TEST(CallInspection, CommandWordsSkipLeadingAssignmentsAndEnv)
{
    // `A=1`, `env` and `B=2` are skipped, so the first word is the command that really runs.
    EXPECT_EQ(inspection_words("A=1 env B=2 sed -i s/a/b/ f"),
              (std::vector<std::string>{"sed", "-i", "s/a/b/", "f"}));
    EXPECT_EQ(inspection_words(" \t\n\f\rls \r\n -la "), (std::vector<std::string>{"ls", "-la"}));
    // A vertical tab is no separator; an assignment after the command word is a word.
    EXPECT_EQ(inspection_words("cat\va X=1"), (std::vector<std::string>{"cat\va", "X=1"}));
    EXPECT_EQ(inspection_words("env A=1"), std::vector<std::string>{});
    EXPECT_EQ(inspection_words(""), std::vector<std::string>{});
}

TEST(CallInspection, InPlaceFlags)
{
    // A suffix may follow both spellings, as in `-i.bak` and `--in-place=.bak`. The shortened
    // `--in` and a lone `-` do not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"A=1 env sed -i s/x/y/ f", true},
        {"sed -n 1,5p f", false},
        {"sed --in-place=.bak s/x/y/ f", true},
        {"sed --in-place s/x/y/ f", true},
        {"sed -i.bak s/x/y/ f", true},
        {"sed --in s/x/y/ f", false},
        {"sed - f", false},
        {"sed", false},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(inspection_in_place(command), expected) << command;
    // Before the command word is seen, the check skips assignments itself.
    CommandWordCursor fresh("X=1 sed -i f");
    EXPECT_TRUE(command_has_in_place_flag(fresh));
}

TEST(CallInspection, IntegerArgumentReadStraightFromTheText)
{
    const std::string args = R"( {"wait_ms":"500","id":7,"x":{"id":3}})";
    // The nested `id` of 3 must not be taken: keys are looked up at the top level alone.
    EXPECT_EQ(json_arg_i64(args, "id"), 7);
    EXPECT_EQ(json_arg_i64(args, "wait_ms"), std::nullopt);
    EXPECT_EQ(json_arg_i64(args, "missing"), std::nullopt);
    // The first of two equal keys wins.
    EXPECT_EQ(json_arg_i64(R"({"id":1,"id":2})", "id"), 1);
    EXPECT_EQ(json_arg_i64(R"({"id":1.5})", "id"), std::nullopt);
    EXPECT_EQ(json_arg_i64(R"({"id":-12})", "id"), -12);
    EXPECT_EQ(json_arg_i64(R"([{"id":1}])", "id"), std::nullopt);
    // The broken value `tru` stands before the wanted key, and the reader gives no answer instead
    // of skipping over it.
    EXPECT_EQ(json_arg_i64(R"({"a":tru,"id":1})", "id"), std::nullopt);
}
