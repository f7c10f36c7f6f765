// Quota window names, the trimmed-text rule of the balance readers, and the ordering and
// merging of usage windows.
#include "ai/balance/balance_report.h"

#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

// Checks the text and window rules that balance answers share: turning a model id into a quota
// name, trimming text, ordering and merging windows, and deciding whether a snapshot holds
// anything. The first two are compared as returned values, where an empty optional means rejected
// input. Merging changes its vector in place, so that test works on copies. The windows for the
// merge and emptiness tests come from one builder, row.
TEST(QuotaModelName, StripsEffortSuffixesAndRejectsModelsWithoutOwnQuota)
{
    struct Case {
        std::string_view id;
        std::optional<std::string> name;
    };
    // Effort suffixes are peeled off repeatedly and without regard to case: "gpt-5-max-low-tiered"
    // loses three and leaves "gpt-5". If nothing remains, as with "-high-thinking", there is no
    // name. The refused beginnings are case-sensitive and are still recognised behind a leading
    // blank, so " tab_flash-high" is rejected while "Tab_flash" passes.
    const Case cases[] = {
        {"gemini-2.5-pro", "gemini-2.5-pro"},
        {"  gemini-2.5-pro-thinking-high ", "gemini-2.5-pro"},
        {"claude-sonnet-4-5-THINKING", "claude-sonnet-4-5"},
        {"gpt-5-Medium", "gpt-5"},
        {"gpt-5-xhigh", "gpt-5"},
        {"gpt-5-max-low-tiered", "gpt-5"},
        {"o3-low\n", "o3"},
        {"gemini-flash-lowest", "gemini-flash-lowest"},
        {"gemini-3-pro-preview", "gemini-3-pro-preview"},
        {"\xC2\xA0gemini-3\xE2\x80\x83", "gemini-3"}, // no-break and em spaces
        {"tab_flash", std::nullopt},
        {"chat_20706", std::nullopt},
        {"imagen-image", std::nullopt},
        {"gemini-2.5-pro_vertex", std::nullopt},
        {" tab_flash-high", std::nullopt},
        {"gemini-image-high", "gemini-image"}, // the suffix test looks at the untouched id
        {"Tab_flash", "Tab_flash"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-high-thinking", std::nullopt},
        {"gemini\x1b[2J-pro", "gemini^[[2J-pro"}, // a control character is shown, not obeyed
        {"claude\xE2\x80\xAEtxt", "claude<U+202E>txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bucket_model_id(c.id), c.name) << "'" << c.id << "'";
}

TEST(Utf8TextTrimmed, TrimsAndDropsOnePairOfQuotes)
{
    struct Case {
        std::string_view bytes;
        std::optional<std::string_view> text;
    };
    // Outer blanks go first, then one pair of quotes, and blanks inside the quotes stay. A lone
    // quote is not a pair and is kept. Invalid UTF-8 gives no text, which differs from the valid
    // empty text given for empty input.
    const Case cases[] = {
        {"  \"word\"  ", "word"},
        {"\"", "\""},
        {"\"\"", ""},
        {"\"\"x\"\"", "\"x\""},
        {" plain ", "plain"},
        {"\" padded \"", " padded "},
        {"\"half", "\"half"},
        {"2025-06-01T12:00:00Z", "2025-06-01T12:00:00Z"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"\"bad \xFF\"", std::nullopt},
        {"\xC3", std::nullopt},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_text_trimmed(c.bytes), c.text) << "'" << c.bytes << "'";
}

// Used and limit of a window known by counts.
struct Counts {
    int64_t used = 0;
    int64_t limit = 0;
};

// Missing counts or a missing reset clear the matching flag as well as the values, so entries
// compare equal only when both sides agree on what is known.
UsageWindowEntry row(std::string name, uint32_t permille, std::optional<uint64_t> reset = std::nullopt,
                     std::optional<Counts> counts = std::nullopt)
{
    return UsageWindowEntry{counts ? 1u : 0u, counts ? counts->used : 0, counts ? counts->limit : 0,
                            reset ? 1u : 0u, reset.value_or(0), std::move(name), permille};
}

TEST(QuotaWindowsSort, OrdersByNameBytesAndMergesEqualNames)
{
    struct Case {
        std::string what;
        std::vector<UsageWindowEntry> rows;
        std::vector<UsageWindowEntry> sorted;
    };
    // Rows with one name merge field by field: the largest share, the earliest known reset and the
    // first row's counts. Shares 100, 50 and 20 with resets none, 70 and 90 become 100 with reset
    // 70. The kept counts may therefore no longer match the share, as in 1 of 10 beside 900
    // permille.
    const Case cases[] = {
        {"empty", {}, {}},
        {"byte order, a prefix first, upper case before lower",
         {row("gemini-pro", 1), row("b", 2), row("gemini", 3), row("B", 4)},
         {row("B", 4), row("b", 2), row("gemini", 3), row("gemini-pro", 1)}},
        {"larger share and earlier reset win",
         {row("7d", 300, 2000), row("x", 5), row("7d", 800, 1000)},
         {row("7d", 800, 1000), row("x", 5)}},
        {"a known reset beats none, whichever row holds it",
         {row("m", 100), row("m", 50, 70), row("m", 20, 90)},
         {row("m", 100, 70)}},
        {"the first row's counts stay, even when absent",
         {row("m", 10, std::nullopt, Counts{1, 10}), row("m", 900, std::nullopt, Counts{9, 10})},
         {row("m", 900, std::nullopt, Counts{1, 10})}},
        {"first row in input order is the one kept",
         {row("m", 0, std::nullopt), row("m", 0, std::nullopt, Counts{5, 6})},
         {row("m", 0)}},
        {"non-ASCII bytes sort after ASCII",
         {row("\xC3\xA9t\xC3\xA9", 1), row("z", 2)},
         {row("z", 2), row("\xC3\xA9t\xC3\xA9", 1)}},
    };
    for (const Case& c : cases) {
        // The table is const and the merge rewrites its argument, so each case gets its own copy.
        std::vector<UsageWindowEntry> rows = c.rows;
        usage_windows_merge_by_label(rows);
        EXPECT_EQ(rows, c.sorted) << c.what;
    }
}

TEST(QuotaSnapshotIsEmpty, OnlyWhatAnAnswerSaidCounts)
{
    EXPECT_TRUE(quota_snapshot_is_empty(QuotaSnapshot{}));
    QuotaSnapshot transient;
    transient.transient_windows.push_back(row("5h", 100));
    transient.top_level_only = 1;
    EXPECT_TRUE(quota_snapshot_is_empty(transient)) << "transient windows and the top-level mark do not count";
    // Each entry sets a single field, several to a value that could be mistaken for nothing: a
    // zero balance, a standing of No, a window at 0 permille, a credit of -1 and zero limit
    // resets. Presence is what counts, not size.
    const std::vector<void (*)(QuotaSnapshot&)> fills = {
        [](QuotaSnapshot& s) { s.balance = {0, Currency::Usd}; },
        [](QuotaSnapshot& s) { s.spent_month = {1, Currency::Cny}; },
        [](QuotaSnapshot& s) { s.ceiling = {1, Currency::Usd}; },
        [](QuotaSnapshot& s) { s.grant = {1, Currency::Usd}; },
        [](QuotaSnapshot& s) { s.overage = {-1, Currency::Usd}; },
        [](QuotaSnapshot& s) { s.allowance_state = ALLOWANCE_KNOWN; },
        [](QuotaSnapshot& s) { s.acu_present = 1; },
        [](QuotaSnapshot& s) { s.spendable = Spendable::No; },
        [](QuotaSnapshot& s) { s.windows.push_back(row("7d", 0)); },
        [](QuotaSnapshot& s) { s.spend_items.push_back({"opus", {1, Currency::Usd}}); },
        [](QuotaSnapshot& s) { s.credits.push_back({"prompt", -1}); },
        [](QuotaSnapshot& s) { s.models.push_back({"m", "ok", std::nullopt}); },
        [](QuotaSnapshot& s) { s.plan = "Pro"; },
        [](QuotaSnapshot& s) { s.limit_resets = 0u; },
    };
    for (size_t i = 0; i < fills.size(); ++i) {
        // A fresh snapshot per entry ensures that the one field just set is what makes it
        // non-empty.
        QuotaSnapshot snapshot;
        fills[i](snapshot);
        EXPECT_FALSE(quota_snapshot_is_empty(snapshot)) << "fill " << i;
    }
}

} // namespace
} // namespace quarnel::ai
