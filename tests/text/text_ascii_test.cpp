#include "text/ascii.h"
#include "text/ascii_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quarnel::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLettersAndLeavesUtf8Bytes)
{
    EXPECT_EQ(ascii_lower("Content-Type: TEXT/Plain"), "content-type: text/plain");
    // "É" and "Ω" stay byte for byte: a locale-aware fold could change them.
    EXPECT_EQ(ascii_lower("\xC3\x89T\xCE\xA9"), "\xC3\x89t\xCE\xA9");
    EXPECT_EQ(ascii_lower("@[`{"), "@[`{");
}

TEST(AsciiCase, ComparesIgnoringAsciiCase)
{
    struct Case {
        std::string_view a, b;
        bool equal, a_starts_with_b, a_ends_with_b;
    };
    const Case cases[] = {
        {"Anthropic-Beta", "anthropic-beta", true, true, true},
        {"image/PNG", "image/png", true, true, true},
        {"HTTPS://host", "https://", false, true, false},
        {"model-THINKING", "-thinking", false, false, true},
        {"\xC3\x89", "\xC3\xA9", false, false, false},
        {"ab", "abc", false, false, false},
        {"", "", true, true, true},
        {"x", "", false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_equal_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_starts_with_nocase(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_ends_with_nocase(c.a, c.b), c.a_ends_with_b) << c.a << " / " << c.b;
    }
    static_assert(ascii_equal_nocase("ABC", "abc"));
}

TEST(AsciiFindNocase, FindsWhatTheLowerCasedCopyFinds)
{
    struct Case {
        std::string_view text, word;
        size_t from;
        size_t at;
    };
    constexpr size_t NONE = std::string_view::npos;
    const Case cases[] = {
        {"see Pull Request 12", "pull request", 0, 4},
        {"GH RUN list", "gh run", 0, 0},
        {"a .JSONL file", ".jsonl", 0, 2},
        {"lean lean", "lean", 1, 5},
        {"lea", "lean", 0, NONE},
        {"", "x", 0, NONE},
        {"abc", "", 1, 1},
        {"abc", "", 4, NONE},
        {"abc", "c", 3, NONE},
        // Bytes that only differ from a letter in the case bit are not its other case.
        {"@[`{ \x5B", "`", 0, 2},
        {"\xC3\x89 \xC3\xA9", "\xc3\xa9", 0, 3},
        {"line one\nline Two and the word at the end of a long line: EVIDENCE_LEAN:", "evidence_lean:", 0, 58},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_find_nocase(c.text, c.word, c.from), c.at) << c.text << " / " << c.word;
        EXPECT_EQ(ascii_find_nocase(c.text, c.word, c.from), ascii_lower(c.text).find(c.word, c.from)) << c.text;
        if (c.from == 0) {
            EXPECT_EQ(ascii_contains_nocase(c.text, c.word), c.at != NONE) << c.text << " / " << c.word;
        }
    }
}

// The search looks at 16 or 32 bytes a step for a word's first and last bytes: a word at every
// place of texts around the blocks' sizes, in both cases, with near misses before it (its last or a
// middle byte changed), is found where the lower-cased copy finds it.
TEST(AsciiFindNocase, AgreesWithTheCopyAtEveryOffset)
{
    for (const std::string_view word : {"x", "gh", "lean4", "github actions"})
        for (size_t size = word.size(); size <= 72; ++size)
            for (size_t at = 0; at + word.size() <= size; ++at)
                for (const int form : {0, 1, 2, 3}) { // as written, upper case, every other letter upper; middle miss
                    std::string text(size, '.');
                    // A near miss: the word with one byte changed, just before the place.
                    if (at >= word.size()) {
                        text.replace(at - word.size(), word.size(), word);
                        text[form == 3 ? at - word.size() + word.size() / 2 : at - 1] = '#';
                    }
                    std::string placed(word);
                    for (size_t k = 0; k < placed.size(); ++k)
                        if (form == 1 || (form == 2 && k % 2 == 1))
                            placed[k] = ascii_upper(placed[k]);
                    text.replace(at, word.size(), placed);
                    for (size_t from = 0; from <= size; from += 5)
                        ASSERT_EQ(ascii_find_nocase(text, word, from), ascii_lower(text).find(word, from))
                            << text << " / " << word << " from " << from;
                }
}

// The exact search steps 16 or 32 places at a time by the word's first and last bytes: a word at
// every place of texts around the blocks' sizes, with near misses before it (its last or a middle
// byte changed) and its other case (never a match here), is found where the library's find finds
// it.
TEST(BytesFind, AgreesWithTheLibrarysFindAtEveryOffset)
{
    for (const std::string_view word : {"x", "gh", "lean4", "checked_total(", "a word longer than one block of 32"})
        for (size_t size = word.size(); size <= 80; ++size)
            for (size_t at = 0; at + word.size() <= size; ++at)
                for (const int form : {0, 1, 2}) { // as written; last byte missed; middle byte missed
                    std::string text(size, '.');
                    if (at >= word.size()) {
                        text.replace(at - word.size(), word.size(), word);
                        text[form == 2 ? at - word.size() + word.size() / 2 : at - 1] = '#';
                        if (form == 0) // the word in upper case just before: no match for the exact search
                            for (size_t k = 0; k < word.size(); ++k)
                                text[at - word.size() + k] = ascii_upper(word[k]);
                    }
                    text.replace(at, word.size(), word);
                    const std::string_view view = text;
                    for (size_t from = 0; from <= size + 1; from += 3)
                        ASSERT_EQ(bytes_find(view, word, from), view.find(word, from))
                            << text << " / " << word << " from " << from;
                }
}

TEST(BytesFind, EdgesOfTheSearch)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text, word;
        size_t from;
    };
    const Case cases[] = {
        {"abc", "", 0}, {"abc", "", 3}, {"abc", "", 4}, {"", "", 0}, {"", "a", 0}, {"ab", "abc", 0},
        {"abc", "c", 3}, {"abcabc", "abc", 1}, {"\xff\x00\xfe needle\x00"sv, "\x00"sv, 2},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "aab", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_find(c.text, c.word, c.from), c.text.find(c.word, c.from)) << c.text << " / " << c.word;
}

TEST(ByteCount, CountsEveryPlaceOfTheByte)
{
    for (size_t size = 0; size <= 100; ++size)
        for (const size_t every : {1u, 2u, 7u, 31u, 33u}) {
            std::string text(size, 'a');
            for (size_t i = size % every; i < size; i += every)
                text[i] = '\n';
            ASSERT_EQ(byte_count(text, '\n'), size_t(std::count(text.begin(), text.end(), '\n'))) << size << " " << every;
            ASSERT_EQ(byte_count(text, 'a'), size_t(std::count(text.begin(), text.end(), 'a'))) << size << " " << every;
        }
    EXPECT_EQ(byte_count(std::string(200, '\xff'), '\xff'), 200u);
    EXPECT_EQ(byte_count("", 'x'), 0u);
}

} // namespace
} // namespace quarnel::text
