// Recall words: the query word list, Russian stems, English inflections, the match of one word
// against a fact's word set and the count of facts that hold each word.
#include "agent/memory/recall/recall_words.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Words = std::vector<std::string>;

// Checks how text is turned into search words and how those words are matched with the words of
// facts. Tokenizing comes first; its lower-casing is compared with ICU over a large range of
// characters. Stems, Russian to English equivalents and English inflections are then tested one by
// one, followed by the word set match that has to reach words through them. The last test counts
// how many facts hold each word.
TEST(RecallWords, TokenizeFoldsCaseDropsStopWordsAndShortWords)
{
    // The hyphen splits the text into two words, and ё is written as е.
    EXPECT_EQ(recall_tokenize("Ёлки-палки"), (Words{"елки", "палки"}));
    // Two-letter words are dropped, while the three-letter "api" below is kept.
    EXPECT_EQ(recall_tokenize("go to db"), Words{});
    EXPECT_EQ(recall_tokenize("Use the API, please"), Words{"api"});
    EXPECT_EQ(recall_tokenize("пожалуйста настройки"), Words{"настройки"});
    // Repeats are removed after case folding, so "Musl" counts as another "musl", and the first
    // appearance sets the order.
    EXPECT_EQ(recall_tokenize("musl musl static Musl"), (Words{"musl", "static"}));
}

// Every letter and decimal digit above U+007F that Python knows (but Ё and ё, which recall
// writes as е), inside a word "x?x" so that ICU's final-sigma rule never applies: recall's word
// is ICU's lower-casing of it (`uconv -x Lower`, full mappings).
TEST(RecallWords, WordsAreLowerCasedAsIcuDoes)
{
    // Prints one word per line, so that the input and the lowered output can be paired by line
    // number.
    const test::ProgramOutput words = test::run_python(
        "import sys, unicodedata\n"
        "sys.stdout.write(''.join('x' + chr(c) + 'x\\n' for c in range(0x80, 0x110000)\n"
        "    if c not in (0x401, 0x451) and (chr(c).isalpha() or unicodedata.category(chr(c)) == 'Nd')))\n",
        "");
    ASSERT_EQ(words.exit_code, 0) << words.err;
    test::ProgramRun run;
    run.args = {"-x", "Lower"};
    run.stdin_text = words.out;
    const test::ProgramOutput lowered = test::run_program("/usr/bin/uconv", run);
    ASSERT_EQ(lowered.exit_code, 0) << "uconv missing? run scripts/setup-deps.sh --tests: " << lowered.err;
    const std::vector<std::string> input = test::output_lines(words.out);
    const std::vector<std::string> icu = test::output_lines(lowered.out);
    // Guards against a script that prints little or nothing, which would let the comparison pass
    // without testing much.
    ASSERT_GT(input.size(), 100000u);
    ASSERT_EQ(input.size(), icu.size());
    size_t differ = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        const Words got = recall_tokenize(input[i]);
        // Every mismatch raises the count, but only the first ten are printed, to keep a broad
        // failure readable.
        if (got != Words{icu[i]} && ++differ <= 10)
            ADD_FAILURE() << "'" << input[i] << "' gives " << (got.empty() ? std::string("no word") : "'" + got[0] + "'")
                          << ", ICU '" << icu[i] << "'";
    }
    EXPECT_EQ(differ, 0u);
}

TEST(RecallWords, TokenizeKeepsTheFirst64DistinctWords)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "w" + std::to_string(1000 + i) + " ";
    // Of the hundred words w1000 to w1099 the first 64 are kept, which makes w1063 the last.
    const Words words = recall_tokenize(text);
    ASSERT_EQ(words.size(), 64u);
    EXPECT_EQ(words.front(), "w1000");
    EXPECT_EQ(words.back(), "w1063");
}

TEST(RecallWords, RussianStems)
{
    EXPECT_EQ(russian_stem("делает"), std::nullopt);
    EXPECT_EQ(russian_stem("настройки"), std::optional<std::string_view>("настройк"));
    EXPECT_EQ(russian_stem("проверок"), std::nullopt);
    EXPECT_EQ(russian_stem("Настройки"), std::nullopt); // not through the word rule
    EXPECT_EQ(russian_stem("памяти"), std::optional<std::string_view>("памят"));
    // This word has no stem above and still reaches "check", so a missing stem does not rule out
    // an equivalent.
    EXPECT_EQ(ru_en_equivalents("проверок"), std::vector<std::string_view>{"check"});
    EXPECT_EQ(ru_en_equivalents("ответы"), (std::vector<std::string_view>{"answer", "response"}));
    // The word begins with "памят", the stem of "памяти", but is a different word; sharing the
    // beginning is not enough.
    EXPECT_EQ(ru_en_equivalents("памятник"), std::vector<std::string_view>{});
}

TEST(RecallWords, EnglishInflections)
{
    // Covers a plain ending, a doubled consonant, a dropped e, y turned into ies, and the endings
    // -er and -ion.
    const std::pair<const char*, const char*> hold[] = {{"stops", "stop"},     {"stopped", "stop"},  {"makes", "make"},
                                                        {"making", "make"},    {"storer", "store"},  {"copies", "copy"},
                                                        {"queries", "query"},  {"creation", "create"}};
    for (const auto& [word, base] : hold)
        EXPECT_TRUE(english_inflection_of(word, base)) << word << " of " << base;
    // A doubled consonant is not accepted everywhere: "stopped" belongs to "stop", but "running"
    // is not matched with "run".
    EXPECT_FALSE(english_inflection_of("running", "run"));
    // A word is not an inflection of itself; equal words are matched by the word set lookup
    // instead.
    EXPECT_FALSE(english_inflection_of("make", "make"));
    EXPECT_FALSE(english_inflection_of("stopxyz", "stop"));
}

TEST(RecallWords, MatchAgainstAWordSet)
{
    const WordSet index = word_set_build({"stop memory create настройка"});
    // "memories" reaches "memory" and "creating" reaches "create" by inflection, while "настройки"
    // and "настройка" meet in their common stem.
    for (const char* word : {"stop", "stopped", "memories", "creating", "настройки", "memory"})
        EXPECT_TRUE(word_index_match(index, word)) << word;
    EXPECT_FALSE(word_index_match(index, "running"));
    // The beginning of a longer word does not match it.
    EXPECT_FALSE(word_index_match(word_set_build({"configuration"}), "config"));
    EXPECT_FALSE(word_index_match(word_set_build({"run"}), "running"));
}

TEST(RecallWords, RussianWordReachesTheEnglishFactWordOncePerFact)
{
    const WordSet index = word_set_build({"the memory of facts"});
    std::vector<std::string> counted;
    // Returns the fact's own word, "memory", and not the query's, so different query words that
    // reach it can be recognised as the same hit.
    const std::optional<std::string> first = word_index_match_term(index, "памяти", counted);
    ASSERT_EQ(first, std::optional<std::string>("memory"));
    // The caller records the hit. The English word then finds "memory" already counted and gives
    // nothing, so one fact word is not scored twice.
    counted.push_back(*first);
    EXPECT_EQ(word_index_match_term(index, "memory", counted), std::nullopt);
}

TEST(RecallWords, TermCountsSkipDeletedFacts)
{
    const auto fact = [](std::string key, std::string text, bool deleted) {
        MemoryLine line;
        line.key = std::move(key);
        line.text = std::move(text);
        line.source = "person";
        line.deleted = deleted;
        return memory_fact_from_line(std::move(line), MemoryScope::Project);
    };
    const std::vector<MemoryFact> facts = {fact("build.musl", "musl needs static linking", false),
                                           fact("build.glibc", "glibc links dynamically", false),
                                           fact("build.old", "musl was dropped", true)};
    const Words words = {"musl", "build", "linking"};
    // The counts follow the order of the words. "musl" is 1 because the deleted fact is skipped,
    // "build" is 2 from the keys alone, and "linking" is 1 since "links" in the glibc fact does
    // not match it.
    EXPECT_EQ(recall_term_fact_counts(facts, words), (std::vector<uint64_t>{1, 2, 1}));
}

} // namespace
} // namespace quarnel::agent
