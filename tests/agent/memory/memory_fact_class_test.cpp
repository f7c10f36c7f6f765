// Fact classes, dated keys, similar texts and the summary text tests.
#include "agent/memory/recall/fact_class.h"
#include "tests/agent/memory/memory_recall_support.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Checks text rules that need no store: the class a key's shape implies, whether two texts say the
// same by their words, and small tests for dates, versions and file extensions in a summary.
TEST(FactClass, ClassOfKeys)
{
    // Neighbouring rows differ in one detail. The prefix must be a whole word, so pitfallx is a
    // Rule; month 13 is no date; a version needs three parts.
    const struct {
        const char* key;
        MemoryFactClass cls;
    } cases[] = {
        {"audit.baseline.x", MemoryFactClass::Snapshot}, {"incident.db", MemoryFactClass::Snapshot},
        {"pitfall.x", MemoryFactClass::Pitfall},         {"pitfalls.x", MemoryFactClass::Pitfall},
        {"pitfallx.y", MemoryFactClass::Rule},           {"state.20250314", MemoryFactClass::Snapshot},
        {"state.2025-03-14", MemoryFactClass::Snapshot}, {"state.2019-03-14", MemoryFactClass::Rule},
        {"state.2025-13-14", MemoryFactClass::Rule},     {"run-1503", MemoryFactClass::Snapshot},
        {"run-2024", MemoryFactClass::Rule},             {"release.v1.2.3", MemoryFactClass::Snapshot},
        {"release.1.2", MemoryFactClass::Rule},          {"release.notes", MemoryFactClass::Rule},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory_key_class(c.key), c.cls) << c.key;
    MemoryFact set = test::recall_fact("state.20250314", "x");
    // An explicit kind beats the key, which by itself gives Snapshot in the table above.
    set.kind = 0;
    EXPECT_EQ(memory_fact_key_class(set), MemoryFactClass::Rule);
}

TEST(FactClass, SimilarTexts)
{
    EXPECT_TRUE(memory_texts_similar("Use  the\nRelease profile", "use the release profile"));
    EXPECT_FALSE(memory_texts_similar("alpha beta gamma delta", "alpha beta gamma delto"));
    // Both texts use the same six distinct words, but the second repeats four of them, so equal
    // word sets are not enough.
    EXPECT_FALSE(memory_texts_similar("one two three four five six", "one two three four five six one two three four"));
    std::string a, b;
    for (int i = 100; i < 119; ++i)
        a += "w" + std::to_string(i) + " ";
    // b is copied before a gets its own last word, so the two differ in one word each.
    b = a + "w200";
    a += "w201";
    EXPECT_TRUE(memory_texts_similar(a, b)); // 19 of 21 words shared
    std::string c;
    for (int i = 100; i < 111; ++i)
        c += "w" + std::to_string(i) + " ";
    // 11 of 13 is 84 percent and fails, while 19 of 21 is 90 percent and passes; the limit lies
    // between.
    EXPECT_FALSE(memory_texts_similar(c + "w300", c + "w301")); // 11 of 13
}

TEST(FactClass, SummaryTextTests)
{
    EXPECT_TRUE(text_has_date("on 2025-03-14 it broke"));
    EXPECT_TRUE(text_has_date("am 14.03.2025"));
    // A further digit after the day spoils the date, as a fourth part spoils the version below.
    EXPECT_FALSE(text_has_date("2025-03-144"));
    EXPECT_TRUE(text_has_version_triple("since v1.2.3"));
    EXPECT_FALSE(text_has_version_triple("1.2.3.4"));
    EXPECT_TRUE(summary_aside_is_volatile("see PLAN.md"));
    EXPECT_TRUE(summary_prefix_is_disposable("since monday"));
    EXPECT_FALSE(summary_prefix_is_disposable("build"));
    EXPECT_TRUE(anchor_has_file_extension("md"));
    EXPECT_FALSE(anchor_has_file_extension("123"));
    EXPECT_FALSE(anchor_has_file_extension("toolongext"));
}

} // namespace
} // namespace quarnel::agent
