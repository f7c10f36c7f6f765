#include "text/ascii.h"
#include "text/ascii_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The first of the words found by looking for each alone: the place, then the word's place in the list.
AsciiWordsNocase::Found each_alone(std::string_view text, std::span<const std::string_view> words, size_t from)
{
    AsciiWordsNocase::Found first;
    for (size_t k = 0; k < words.size(); ++k)
        if (const size_t at = ascii_find_nocase(text, words[k], from); at < first.at)
            first = {.at = at, .word = k};
    return first;
}

void expect_same(std::string_view text, std::span<const std::string_view> words, size_t from)
{
    const AsciiWordsNocase set(words);
    const AsciiWordsNocase::Found got = set.find(text, from), want = each_alone(text, words, from);
    ASSERT_EQ(got.at, want.at) << "[" << text << "] from " << from;
    if (want.at != std::string_view::npos) {
        ASSERT_EQ(got.word, want.word) << "[" << text << "] from " << from;
    }
}

// The words are looked for together by their first two bytes: texts where they overlap, share a
// beginning, stand in either case, at a text's edges or split by a line end, and beside UTF-8
// letters that fold to nothing in ASCII, give what looking for each alone gives.
TEST(AsciiWordsNocase, FindsWhatEachWordAloneFinds)
{
    using namespace std::string_view_literals;
    const std::vector<std::string_view> gh = {"gh run", "gh pr", "github actions", "pull request", "check-windows",
                                              "check-linux", "check-macos", ".jsonl", ".ndjson", "json_query", "linear"};
    const std::vector<std::string_view> lean = {"quarnel.harness", "lean"};
    const std::vector<std::string_view> odd = {"x", "ab", "abc", "b", "_q", "\xd0\xbb"}; // one-byte words, a word inside another
    // More beginnings than the search keeps apart: some share its marks.
    const std::vector<std::string_view> many = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "ab", "ba"};
    const std::string_view texts[] = {
        "",
        "x",
        "GH PR",
        "gh\npr and gh run",
        "please look at file_1.rs and its tests; the parser keeps its state in one record of pending bytes",
        "Check-Linux then CHECK-MACOS",
        "nonlinear LINEAR linear-algebra",
        "a Pull\nRequest, a pull request",
        "data.NDJSON and data.jsonl and json_query",
        "quarnel.harnes quarnel.HARNESS clean lean",
        "\xd0\xbb\xd0\xb5\xd0\xb0\xd0\xbd LEAN \xc4\xb0NEAR linear",
        "abababab abc xb",
        "____________________________________________________q_Q",
        "ghghghghghghghghghghghghghghghghghghghghghghghghghghghgh run",
        "..................................................................................gh r",
        "................................................................................JSON_QUERY",
        "...............................................................................lean",
        "................................................................................x",
        "\xff\xfe\x00\x7f\x80 gh PR\x00"sv,
        "ag bh ci dj ek fl gm hn io jp ia ja ib jb ................................. JJ",
    };
    for (const auto* words : {&gh, &lean, &odd, &many})
        for (const std::string_view text : texts)
            for (size_t from = 0; from <= text.size() + 1; ++from)
                expect_same(text, *words, from);
}

// A word at every place of texts around the steps' sizes, in both cases, beside near misses (a
// word's first two bytes without the rest), is found where looking for each word alone finds it.
TEST(AsciiWordsNocase, AgreesAtEveryOffset)
{
    const std::vector<std::string_view> words = {"lean", "quarnel.harness", "x", "gh pr", "gh run"};
    for (const std::string_view word : words)
        for (size_t size = word.size(); size <= 72; ++size)
            for (size_t at = 0; at + word.size() <= size; ++at)
                for (const bool upper : {false, true}) {
                    std::string text(size, '.');
                    if (at >= 2)
                        text.replace(at - 2, 2, word.substr(0, std::min<size_t>(2, word.size())));
                    std::string placed(word);
                    if (upper)
                        placed = ascii_upper(placed);
                    text.replace(at, word.size(), placed);
                    for (size_t from = 0; from <= size; from += 3)
                        expect_same(text, words, from);
                }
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
