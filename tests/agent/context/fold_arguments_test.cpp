// Shrinking old tool-call arguments: large strings become placeholders, identifying values stay.
#include "agent/context/fold_arguments.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// The space after the colon is deliberate input: a rewritten object comes back without it, so
// compact output shows that the text was written anew.
std::string object_with(std::string_view key, size_t bytes, std::string_view more = "")
{
    return "{\"" + std::string(key) + "\": \"" + std::string(bytes, 'x') + "\"" + std::string(more) + "}";
}

TEST(FoldArguments, LevelsPlaceholdersAndExemptKeys)
{
    const std::string write = "{\"path\": \"src/a.rs\", \"content\": \"" + std::string(300, 'c') + "\"}";
    struct Case {
        const char* what;
        std::string arguments;
        uint64_t level;
        // Empty means that the arguments stay as they are, which is not the same as a rewritten
        // text with equal content.
        std::optional<std::string> result;
    } const CASES[] = {
        {"below the level, even when not JSON", std::string(215, 'z'), FOLD_LEVEL_OLD, std::nullopt},
        {"a long value is replaced, the path kept, the text compact", write, FOLD_LEVEL_OLD,
         R"({"path":"src/a.rs","content":"<omitted:300B>"})"},
        {"no value reaches the recent level", write, FOLD_LEVEL_RECENT, std::nullopt},
        {"a long path is exempt", object_with("path", 2000), FOLD_LEVEL_RECENT, std::nullopt},
        {"any other key is not", object_with("body", 2000), FOLD_LEVEL_RECENT, R"({"body":"<omitted:2000B>"})"},
        {"a command line that is not JSON, old", "ls " + std::string(297, 'a'), FOLD_LEVEL_OLD,
         std::string(CLEARED_ARGUMENTS)},
        {"not JSON, recent", "ls " + std::string(1600, 'a'), FOLD_LEVEL_RECENT, std::nullopt},
        {"an object followed by more", write + " x", FOLD_LEVEL_OLD, std::string(CLEARED_ARGUMENTS)},
        {"an object followed by white space", write + " \n", FOLD_LEVEL_OLD,
         R"({"path":"src/a.rs","content":"<omitted:300B>"})"},
        {"a cut-off object", write.substr(0, write.size() - 2), FOLD_LEVEL_OLD, std::string(CLEARED_ARGUMENTS)},
        {"only small values however long", "{\"a\":" + std::string(300, '1') + "}", FOLD_LEVEL_OLD, std::nullopt},
        {"numbers, literals and a trailing comma in an array",
         "{\"n\": 1.5e3, \"ok\": true, \"z\": null, \"list\": [1, \"" + std::string(250, 'q') + "\",]}",
         FOLD_LEVEL_OLD, R"({"n":1.5e3,"ok":true,"z":null,"list":[1,"<omitted:250B>"]})"},
    };
    // Equality with an optional covers both outcomes: an empty result matches only an empty
    // expectation. The label tells which row failed.
    for (const Case& c : CASES)
        EXPECT_EQ(fold_shrink_arguments(c.arguments, c.level), c.result) << c.what;
}

// Arrays that close together: the inner array's end is not taken for the outer one's.
TEST(FoldArguments, NestedArraysCloseInTurn)
{
    // 300 bytes is enough to be replaced at the old level, so each row gets rewritten and its
    // brackets can be compared.
    const std::string big(300, 'g');
    struct Case {
        const char* what;
        std::string arguments;
        std::string result;
    } const CASES[] = {
        {"two arrays end at once", "{\"rows\": [[1, \"" + big + "\"]], \"path\": \"p\"}",
         R"({"rows":[[1,"<omitted:300B>"]],"path":"p"})"},
        {"three arrays end at once", "{\"m\":[[[\"" + big + "\"]]]}", R"({"m":[[["<omitted:300B>"]]]})"},
        {"a trailing comma inside a nested array", "{\"m\":[[\"" + big + "\",],[2]]}",
         R"({"m":[["<omitted:300B>"],[2]]})"},
        {"a trailing comma in both", "{\"m\":[[\"" + big + "\",],]}", R"({"m":[["<omitted:300B>"]]})"},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(fold_shrink_arguments(c.arguments, FOLD_LEVEL_OLD), c.result) << c.what;
}

TEST(FoldArguments, ExemptionIsJudgedByTheKeyRightAboveTheString)
{
    // Two edits, with a comma before the second one only. Their bodies have 1600 bytes because the
    // recent level used here leaves a 300-byte value alone.
    std::string items;
    for (int i = 0; i < 2; ++i)
        items += std::string(i ? "," : "") + "{\"path\":\"f" + std::to_string(i) + "\",\"body\":\"" +
            std::string(1600, 'b') + "\"}";
    // The long string under name sits inside an array, so the key is not directly above it and the
    // string is replaced.
    const std::string arguments = "{\"edits\":[" + items + "],\"name\":[\"" + std::string(1600, 'n') + "\"]}";
    EXPECT_EQ(fold_shrink_arguments(arguments, FOLD_LEVEL_RECENT),
              R"({"edits":[{"path":"f0","body":"<omitted:1600B>"},{"path":"f1","body":"<omitted:1600B>"}],)"
              R"("name":["<omitted:1600B>"]})");
}

TEST(FoldArguments, StringsAreMeasuredDecodedAndWrittenBackEscaped)
{
    // 108 escapes of two bytes each decode to 108 bytes: below the level, kept, written back in
    // the writer's escaping.
    std::string escaped;
    // Each escape takes six characters and decodes to a single A, so 648 characters of text count
    // as 108 bytes.
    for (int i = 0; i < 108; ++i)
        escaped += "\\u0041";
    // The second value is large enough to be replaced. Without a replacement the result would be
    // empty, and the rewriting of the first value could not be seen.
    const std::string arguments = "{\"a\":\"" + escaped + "\",\"b\":\"" + std::string(300, 'b') + "\"}";
    EXPECT_EQ(fold_shrink_arguments(arguments, FOLD_LEVEL_OLD),
              "{\"a\":\"" + std::string(108, 'A') + "\",\"b\":\"<omitted:300B>\"}");
    // 250 escaped line feeds decode to 250 bytes: replaced.
    std::string feeds;
    // 500 characters of text, measured as 250 bytes; the placeholder gives the decoded size.
    for (int i = 0; i < 250; ++i)
        feeds += "\\n";
    EXPECT_EQ(fold_shrink_arguments("{\"text\":\"" + feeds + "\"}", FOLD_LEVEL_OLD), R"({"text":"<omitted:250B>"})");
}

TEST(FoldArguments, DeepValuesAreCopiedRaw)
{
    // 17 levels: the objects from depth 16 on are copied as they stand, large strings included.
    std::string inner = "{\"deep\": \"" + std::string(300, 'd') + "\"}";
    // Sixteen wrappers around the inner object make 17 levels. Counted from 0 at the outside, the
    // inner object is at depth 16, the first one to be copied raw.
    std::string arguments = inner;
    for (int depth = 0; depth < 16; ++depth)
        arguments = "{\"k\":" + arguments + "}";
    // Position 1 is just behind the outermost brace, so this string sits at depth 0 and is
    // replaced, which makes the function return a text.
    arguments.insert(1, "\"top\":\"" + std::string(300, 't') + "\",");
    // Built from the same inner text, with its 300 bytes and the space after its colon. That space
    // would be gone if the object had been parsed and written again.
    std::string expected = inner;
    for (int depth = 0; depth < 16; ++depth)
        expected = "{\"k\":" + expected + "}";
    expected.insert(1, "\"top\":\"<omitted:300B>\",");
    EXPECT_EQ(fold_shrink_arguments(arguments, FOLD_LEVEL_OLD), expected);
}

} // namespace
} // namespace quarnel::agent
