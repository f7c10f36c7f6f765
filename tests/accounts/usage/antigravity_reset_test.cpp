// The request ids of Antigravity reset claims, and the reasons an ineligible reset is worded by.
#include "accounts/usage/antigravity_reset.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

// Covers Antigravity's banked resets and its quota reports. The first tests check that claim ids
// made at the same time differ, and that the reason for a refused reset is worded in the interface
// language with control characters made visible. The later ones parse a bucket report into usage
// windows and merge it with a summary, where the buckets take precedence. The language is shared
// state, so a test that changes it has to put English back.
TEST(AntigravityReset, RequestIdsOfOneProcessDifferInTheirCount)
{
    // Claims made at once from several threads, the clock maybe reading the same nanosecond.
    std::vector<std::string> ids(8);
    // Each thread writes through a reference to its own element of ids, so no lock is needed, but
    // ids must not be resized while they run.
    std::vector<std::thread> threads;
    for (std::string& id : ids)
        threads.emplace_back([&id] { id = antigravity_reset_request_id(); });
    // The ids may be read only after every thread has ended, and destroying a thread that was not
    // joined would terminate the program.
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> counts;
    for (const std::string& id : ids) {
        std::smatch parts;
        // The assertion comes first because parts holds the count only after a match. The pattern
        // also rejects a count of zero or one with leading zeros.
        ASSERT_TRUE(std::regex_match(id, parts, std::regex(R"(quarnel-[1-9][0-9]*-([1-9][0-9]*))"))) << id;
        counts.insert(parts[1]);
    }
    // A set drops duplicates, so equal sizes mean that the counts alone tell the ids apart, even
    // if their middle parts are the same.
    EXPECT_EQ(counts.size(), ids.size());
}

TEST(AntigravityReset, IneligibleReasonsAreWorded)
{
    const state::LangEnglishOnlyScope english;
    // The threshold reason is recognised in any letter case and inside a longer word; another
    // reason is quoted as it came. A control byte is shown as ^ and the character 0x40 above it:
    // 0x1B becomes ^[ and 0x07 becomes ^G.
    const struct {
        std::string reason;
        std::string message;
    } cases[] = {
        {"USAGE_BELOW_THRESHOLD", "Antigravity banked quota reset is not eligible yet (usage below threshold)"},
        {"quota_reason_usage_below_threshold_x", "Antigravity banked quota reset is not eligible yet (usage below threshold)"},
        {"Plan Ended", "Antigravity banked quota reset is not eligible (Plan Ended)"},
        // The service's word is shown, its controls never sent to the terminal.
        {"X\x1b]0;PWNED\x07\x1b[31mRED", "Antigravity banked quota reset is not eligible (X^[]0;PWNED^G^[[31mRED)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(antigravity_reset_ineligible_message(c.reason), c.message) << c.reason;
}

TEST(AntigravityReset, TheResetsAndTheQuotasWordsAreRussianInRussian)
{
    // The setting lasts beyond this test. The checks are EXPECT and not ASSERT, so a failed one
    // still reaches the line that restores English.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(antigravity_reset_ineligible_message("USAGE_BELOW_THRESHOLD"),
              "отложенный сброс квоты Antigravity пока недоступен (использование ниже порога)");
    EXPECT_EQ(antigravity_reset_ineligible_message("Plan Ended"), "отложенный сброс квоты Antigravity недоступен (Plan Ended)");
    const struct {
        std::string_view english;
        std::string_view russian;
    } texts[] = {
        {"no eligible Antigravity banked quota reset is available", "доступного отложенного сброса квоты Antigravity нет"},
        {"Antigravity banked quota reset claimed", "отложенный сброс квоты Antigravity применён"},
        {"Antigravity quota named no usable buckets", "квота Antigravity не содержит доступных групп"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(state::translate_ui_text(t.english), t.russian);
    // The text is looked up with its {} still in place and filled afterwards, so the translation
    // is free to put the number elsewhere in the sentence.
    EXPECT_EQ(state::translate_filled("Antigravity banked quota reset claimed ({} remaining)", {"2"}),
              "отложенный сброс квоты Antigravity применён (осталось: 2)");
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::accounts

#include "accounts/usage/antigravity_quota_fetch.h"
#include "ai/balance/antigravity_quota.h"

namespace quarnel::accounts {
namespace {

TEST(AntigravityQuota, BucketsGiveOneWindowPerModelThatHasOne)
{
    // The used share is one minus the remaining fraction, in per mille: 0.25 gives 750. Fractions
    // are clamped to 0 and 1 first, so -0.5 gives 1000 and 1.7 gives 0. The image and tab_ models
    // and the null fraction yield no window. The -HIGH and -thinking endings are cut from the
    // labels, and the windows come out sorted by label.
    const ai::QuotaSnapshot report = ai::antigravity_quota_buckets_parse(
        R"({"buckets":[{"modelId":"gemini-3-pro-HIGH","remainingFraction":0.25,"resetTime":"2099-01-01T00:00:00Z"},)"
        R"({"modelId":"claude-x-thinking","remainingFraction":-0.5,"other":[1]},)"
        R"({"modelId":"imagen-image","remainingFraction":0.5},{"modelId":"tab_x","remainingFraction":0.5},)"
        R"({"modelId":"a-model","remainingFraction":null},{"modelId":"b","remainingFraction":1.7}]})");
    ASSERT_EQ(report.windows.size(), 3u);
    EXPECT_EQ(report.windows[0].label, "b");
    EXPECT_EQ(report.windows[0].used_permille, 0u);
    EXPECT_EQ(report.windows[1].label, "claude-x");
    EXPECT_EQ(report.windows[1].used_permille, 1000u);
    EXPECT_EQ(report.windows[2].label, "gemini-3-pro");
    EXPECT_EQ(report.windows[2].used_permille, 750u);
    EXPECT_EQ(report.windows[2].reset_known, 1u);
    // Valid JSON of the wrong shape gives an empty snapshot.
    EXPECT_TRUE(ai::quota_snapshot_is_empty(ai::antigravity_quota_buckets_parse("[1]")));
}

TEST(AntigravityQuota, TheSummaryAddsWhatTheBucketsLack)
{
    const auto window = [](std::string label, uint32_t used) {
        ai::UsageWindowEntry entry;
        entry.label = std::move(label);
        entry.used_permille = used;
        return entry;
    };
    ai::QuotaSnapshot buckets;
    buckets.windows = {window("gemini-3-pro", 100)};
    buckets.credits = {{"c1", 5}};
    ai::QuotaSnapshot summary;
    // Only one of these five survives. The two 5h entries are dropped in spite of case and spaces,
    // GEMINI-3-PRO matches a bucket label, and the second Claude/GPT entry repeats the first.
    summary.windows = {window("Gemini 5h", 1), window(" 5H ", 2), window("GEMINI-3-PRO", 3), window("Claude/GPT 7d", 4),
                       window("claude/gpt 7d", 5)};
    summary.limit_resets = 2;
    summary.credits = {{"c1", 9}, {"c2", 1}};
    const ai::QuotaSnapshot merged = antigravity_quota_merge(buckets, summary);
    std::vector<std::string> labels;
    for (const ai::UsageWindowEntry& entry : merged.windows)
        labels.push_back(entry.label);
    // Five-hour windows are the buckets' own; a label shown once is not shown again in any case.
    EXPECT_EQ(labels, (std::vector<std::string>{"gemini-3-pro", "Claude/GPT 7d"}));
    EXPECT_EQ(merged.limit_resets, 2u);
    ASSERT_EQ(merged.credits.size(), 2u);
    // c1 is in both reports and keeps the buckets' 5, not the summary's 9; c2 is only in the
    // summary and is appended after it.
    EXPECT_EQ(merged.credits[0].amount, 5);
    EXPECT_EQ(merged.credits[1].name, "c2");
}

} // namespace
} // namespace quarnel::accounts
