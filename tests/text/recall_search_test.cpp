// Case-ignoring search of earlier prompts, and its fold against Python's str.lower().

#include "text/recall_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace quarnel::text {
namespace {

struct SearchCase {
    std::string_view hay;
    std::string_view needle;
    std::optional<RecallMatch> want;
};

TEST(RecallSearch, FindsTheFirstOccurrenceAsAByteRange)
{
    const SearchCase cases[] = {
        {"run the DEPLOY script", "Deploy", RecallMatch{8, 14}},
        {"Елка", "ёлка", RecallMatch{0, 8}},
        {"ЕЛКА", "ёлка", RecallMatch{0, 8}},
        {"на Ёлках", "елка", RecallMatch{5, 13}},
        {"\xC4\xB0", "i", RecallMatch{0, 2}},
        {"x \xC4\xB0stanbul", "istan", RecallMatch{2, 8}},
        {"Äpfel", "äp", RecallMatch{0, 3}},
        {"ΣΑΣ", "σα", RecallMatch{0, 4}},
        {"ab", "abc", std::nullopt},
        {"ab", "", std::nullopt},
        {"", "", std::nullopt},
        {"aXa aya", "AYA", RecallMatch{4, 7}},
        {"\xC3\xA9t\xC3\xA9", "T\xC3\xA9", RecallMatch{2, 5}},
        {"ééx", "éx", RecallMatch{2, 5}},
        {"абв", "абвг", std::nullopt},
        {"long text without it", "zz", std::nullopt},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(recall_search(c.hay, c.needle), c.want) << c.hay << " / " << c.needle;
}

TEST(RecallSearch, AsciiAndCharacterPathsAgree)
{
    // The same ASCII search with a non-ASCII tail added goes the character-by-character way.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Hello World", "WORLD"}, {"aaaab", "AAB"}, {"abc", "c"}, {"abc", "abcd"}, {"xyz", "Y"},
    };
    for (auto [hay, needle] : cases) {
        const auto ascii = recall_search(hay, needle);
        const auto wide = recall_search(std::string(hay) + "\xE2\x80\xA6", needle);
        EXPECT_EQ(ascii, wide) << hay << " / " << needle;
    }
}

// Folding the candidates once and searching them as one text finds exactly the candidates that
// the search of each one finds, in their order: letter case, ё, İ, invalid bytes, a match at
// either edge of a candidate, empty candidates, and a needle that would only match across two.
TEST(RecallSearch, FoldedListFindsWhatEachSearchFinds)
{
    const std::vector<std::string> candidates = {
        "run the DEPLOY script", "", "Ёлка в модуле", "ЕЛКА", "x \xC4\xB0stanbul", "deploy", "ab",
        "c tail", "bad \xC3 byte \xFF here", "\xEF\xBF\xBD", "ΣΑΣ", "\xE2\x84\xAA Kelvin", "Äpfel",
        "line one\nthen deploy", "deploy", "ééx",
    };
    const std::string_view needles[] = {
        "deploy", "DEPLOY", "ёлка", "елка", "istan", "\xC4\xB0", "abc", "b\nc", "bc", "y", "\xEF\xBF\xBD",
        "\xC3", "σα", "k", "\xE2\x84\xAA", "äp", "éx", "\nthen", "t", "zz", "\xFF",
    };
    std::string text;
    std::vector<size_t> ends;
    recall_folded_build(text, ends, candidates);
    ASSERT_EQ(ends.size(), candidates.size());
    for (std::string_view needle : needles) {
        std::vector<size_t> want;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (recall_search(candidates[i], needle))
                want.push_back(i);
        std::vector<size_t> got;
        recall_folded_find(text, ends, needle, got);
        EXPECT_EQ(got, want) << needle;
    }
    std::vector<size_t> all;
    recall_folded_find(text, ends, "", all);
    EXPECT_EQ(all.size(), candidates.size()) << "an empty needle keeps every candidate";
    // Built through a list of indexes: the same as the texts put in that order.
    const std::vector<size_t> order = {5, 0, 2, 2};
    std::vector<std::string> picked;
    for (size_t i : order)
        picked.push_back(candidates[i]);
    std::string by_order, by_copy;
    std::vector<size_t> order_ends, copy_ends;
    recall_folded_build(by_order, order_ends, candidates, order);
    recall_folded_build(by_copy, copy_ends, picked);
    EXPECT_EQ(by_order, by_copy);
    EXPECT_EQ(order_ends, copy_ends);
    std::vector<size_t> none;
    recall_folded_build(text, ends, {});
    recall_folded_find(text, ends, "a", none);
    EXPECT_TRUE(none.empty());
}

// Python's single-character lower case is the reference, apart from the fold's own rules
// (Ё and ё to е, İ to i).
TEST(RecallSearch, FoldMatchesPythonLower)
{
    FILE* pipe = popen("python3 -c \"import sys\n"
                       "for c in range(0x110000):\n"
                       "    if 0xD800 <= c < 0xE000: continue\n"
                       "    l = chr(c).lower()\n"
                       "    if len(l) == 1 and ord(l) != c: print(c, ord(l))\"",
                       "r");
    ASSERT_NE(pipe, nullptr);
    unsigned long from = 0, to = 0;
    size_t checked = 0;
    while (fscanf(pipe, "%lu %lu", &from, &to) == 2) {
        ++checked;
        char32_t want = char32_t(to);
        if (from == 0x401)
            want = 0x435;
        EXPECT_EQ(uint32_t(recall_fold(char32_t(from))), uint32_t(want)) << std::hex << from;
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(recall_fold(0x451), char32_t(0x435));
    EXPECT_EQ(recall_fold(0x130), char32_t('i'));
    EXPECT_EQ(recall_fold(0x435), char32_t(0x435));
}

} // namespace
} // namespace quarnel::text
