// The documented tables: their invariants, the window and ladder look-ups, provenance and dates.
#include "accounts/catalog/builtin/documented_tables.h"

#include "ai/capability/rules.h"
#include "accounts/catalog/builtin/adapter_efforts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnel::accounts {
namespace {

// Accepts a ten-character year-month-day text within 2026. The length is tested first because the
// fixed positions read after it need all ten characters.
bool is_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // All positions but 4 and 7, which hold the dashes.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    // With a fixed width and the year first, text order is date order, so plain string comparison
    // is enough.
    return text >= "2026-01-01" && text <= "2026-12-31";
}

TEST(DocumentedTables, EveryRowReadsAndHasProvenance)
{
    // Pairs each packed table with the row count the header publishes, so that the two can be
    // compared.
    struct Table {
        const PackedTable* table;
        size_t rows;
    };
    for (const Table t : {Table{&DOCUMENTED_WINDOWS, DOCUMENTED_WINDOW_ROWS}, Table{&WINDOW_PREFIXES, WINDOW_PREFIX_ROWS},
                          Table{&ANTIGRAVITY_OUTPUT_LIMITS, ANTIGRAVITY_OUTPUT_ROWS}}) {
        // Fatal on purpose: the loop below runs to the published count, and a shorter table would
        // be read past its end.
        ASSERT_EQ(t.table->rows, t.rows);
        for (size_t i = 0; i < t.rows; ++i) {
            const DocumentedRow row = documented_table_text(*t.table, i);
            EXPECT_FALSE(row.provider.empty()) << i;
            EXPECT_FALSE(row.name.empty()) << i;
            EXPECT_GT(row.value, 0u) << row.name;
            // The source and date are looked up from the row's texts, not from its index, so a new
            // row needs provenance that this look-up can find.
            const DocumentedSource source = documented_window_row(row);
            EXPECT_FALSE(source.source.empty()) << row.name;
            EXPECT_TRUE(is_date(source.date)) << row.provider << " " << row.name << " " << source.date;
        }
    }
}

TEST(DocumentedTables, ExactWindowNamesAreUniquePerProvider)
{
    // The key is provider and name together: the same model may be listed under several providers,
    // as qwen3.8-max is for alibaba and qwen. A repeat within one provider would leave two
    // candidate windows for one exact name.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (size_t i = 0; i < DOCUMENTED_WINDOW_ROWS; ++i) {
        const DocumentedRow row = documented_table_text(DOCUMENTED_WINDOWS, i);
        EXPECT_TRUE(seen.insert({row.provider, row.name}).second) << row.provider << " " << row.name;
    }
}

// Each ladder row is turned into facts the capability store accepts, and has a date.
TEST(DocumentedTables, EveryLadderRowHasValidFactsAndDate)
{
    for (size_t i = 0; i < EFFORT_LADDER_ROWS; ++i) {
        const EffortLadderRow row = effort_ladder_row(i);
        // Each row carries its own position; the look-up test further down identifies rows by it.
        EXPECT_EQ(row.index, i);
        EXPECT_FALSE(row.provider.empty()) << i;
        EXPECT_TRUE(row.source.starts_with("https://")) << i;
        // A row without this bit would not say that its efforts are known, so each row must set
        // it.
        EXPECT_NE(row.bits & LADDER_BIT_KNOWN, 0u) << i;
        // 0x1ff covers the nine lowest bits; anything above them in a row is an error.
        EXPECT_EQ(row.bits & ~uint64_t{0x1ff}, 0u) << i;
        EXPECT_TRUE(is_date(effort_ladder_date(row))) << i;
        // Fresh for each row, so no fact from an earlier row can make a later one pass.
        ai::capability::NativeFacts facts;
        adapter_effort_facts(row, facts);
        const auto valid = ai::capability::capability_native_validate(facts);
        EXPECT_TRUE(valid) << i << ": " << (valid ? "" : valid.error().message());
    }
}

TEST(DocumentedTables, LadderRowsCarryTheirBits)
{
    struct Case {
        size_t index;
        std::string_view provider, prefix;
        uint64_t bits;
        bool any_model;
    };
    // Samples from the start to the end of the table, pinned by index. Adding or removing a row
    // shifts the ones after it, so the indices here, in the look-up test and in the date test have
    // to move together. The bits run from two set (0x81 is 0x80 and 0x01) to all nine (0x1ff).
    const Case cases[] = {
        {0, "devin", "", 0x81, true},
        {3, "antigravity", "gemini-4-hydrogen-sonar", 0x182, false},
        {19, "openai", "gpt-6-", 0x1ff, false},
        {42, "anthropic", "claude-opus-4-5", 0x8f, false},
        {50, "claude-code", "claude-mythos-5", 0xbe, false},
        {68, "deepseek", "deepseek-", 0xab, false},
        {77, "alibaba", "qwen4-max", 0x1db, true},
        {78, "openrouter", "qwen/qwen3.8-max-prime", 0xd6, true},
        {79, "qwen", "qwen3.", 0xd7, true},
    };
    for (const auto& c : cases) {
        const EffortLadderRow row = effort_ladder_row(c.index);
        EXPECT_EQ(row.provider, c.provider) << c.index;
        EXPECT_EQ(row.prefix, c.prefix) << c.index;
        EXPECT_EQ(row.bits, c.bits) << c.index;
        EXPECT_EQ(row.any_model, c.any_model) << c.index;
    }
}

TEST(DocumentedTables, ProviderAndPrefixMatching)
{
    struct ProviderCase {
        std::string_view wanted, row;
        bool match;
    };
    // The match has a direction: a regional or plan name finds the base provider's rows, but
    // moonshot does not find rows of moonshot-cn. The accepted endings are particular ones, as
    // xiaomi-us fails where xiaomi-sgp, xiaomi-ams and xiaomi-cn pass. Related providers do not
    // share rows: codex gets none of openai's.
    const ProviderCase providers[] = {
        {"openai", "openai", true},     {"moonshot-cn", "moonshot", true}, {"moonshot", "moonshot-cn", false},
        {"xiaomi-sgp", "xiaomi", true}, {"xiaomi-ams", "xiaomi", true},    {"xiaomi-cn", "xiaomi", true},
        {"xiaomi-us", "xiaomi", false}, {"alibaba-plan", "alibaba", true}, {"qwen", "alibaba", false},
        {"codex", "openai", false},
    };
    for (const auto& c : providers)
        EXPECT_EQ(documented_provider_match(c.wanted, c.row), c.match) << c.wanted << " " << c.row;

    struct PrefixCase {
        std::string_view model, prefix;
        bool match;
    };
    // A prefix has to end at a boundary in the model name. After "gpt-5.4" a dash or a dot is
    // fine, but in "gpt-5.45" a digit follows, so it is another model. A prefix that itself ends
    // in a dash or dot may be followed by anything. "opusplan" matches "opus" as a special case,
    // since "opusx" and "bestplan" do not get the same treatment.
    const PrefixCase prefixes[] = {
        {"gpt-5.4", "gpt-5.4", true},
        {"gpt-5.4-mini", "gpt-5.4", true},
        {"gpt-5.4.1", "gpt-5.4", true},
        {"gpt-5.45", "gpt-5.4", false},
        {"sonnet[1m]", "sonnet", true},
        {"gemini-4-neon", "gemini-4-", true},
        {"qwen3.5-plus", "qwen3.", true},
        {"opusplan", "opus", true},
        {"opusx", "opus", false},
        {"bestplan", "best", false},
        {"claude-opus-5-20261001", "claude-opus-5", true},
        {"gpt", "gpt-5", false},
    };
    for (const auto& c : prefixes)
        EXPECT_EQ(documented_model_prefix_match(c.model, c.prefix), c.match) << c.model << " " << c.prefix;
}

TEST(DocumentedTables, WindowLookUp)
{
    struct Case {
        std::string_view provider, model;
        DocumentedWindow expected;
    };
    // The expected value holds the row as the table has it, so its provider and name can differ
    // from the ones asked for: moonshot-cn is answered by a moonshot row.
    const auto exact = [](std::string_view p, std::string_view n, uint64_t v) {
        return DocumentedWindow{{p, n, v}, DocumentedMatch::Exact};
    };
    // For answers reached by anything other than an exact name, such as a removed date, a prefix
    // or the [1m] ending.
    const auto other = [](std::string_view p, std::string_view n, uint64_t v) {
        return DocumentedWindow{{p, n, v}, DocumentedMatch::Other};
    };
    // A default window stands for "nothing found".
    const DocumentedWindow none{};
    // A trailing date is ignored only in its full form, so 2026-3-05 and 2026-03-0x find nothing.
    // An exact row beats a prefix: muse-spark-1.1 gets 128000, although muse-spark-1 with 1007997
    // would fit too. The [1m] ending works for claude-code but not for anthropic. Names are
    // case-sensitive, and the names with an "@" find nothing even where the part before it is
    // known.
    const Case cases[] = {
        {"openai", "gpt-5.4", exact("openai", "gpt-5.4", 1050000)},
        {"openai", "gpt-5.4-2026-03-05", other("openai", "gpt-5.4", 1050000)},
        {"openai", "gpt-5.4-2026-3-05", none},
        {"openai", "gpt-5.4-2026-03-0x", none},
        {"codex", "gpt-5.5", exact("codex", "gpt-5.5", 272000)},
        {"codex", "gpt-5.4", none},
        {"claude-code", "claude-opus-5", other("claude-code", "claude-opus-5", 1000000)},
        {"claude-code", "claude-opus-5-2026-10-01", other("claude-code", "claude-opus-5", 1000000)},
        {"claude-code", "opusplan", other("claude-code", "opus", 1000000)},
        {"claude-code", "sonnet[1m]", other("claude-code", "[1m]", 1000000)},
        {"claude-code", "[1m]", other("claude-code", "[1m]", 1000000)},
        {"claude-code", "sonnet", none},
        {"anthropic", "sonnet[1m]", none},
        {"moonshot-cn", "kimi-k3", exact("moonshot", "kimi-k3", 1000000)},
        {"xiaomi-sgp", "mimo-v2.5", exact("xiaomi", "mimo-v2.5", 1000000)},
        {"alibaba-plan", "qwen3.8-max", exact("alibaba", "qwen3.8-max", 1000000)},
        {"qwen", "qwen3.8-max", exact("qwen", "qwen3.8-max", 1000000)},
        {"muse", "muse-spark-1.1", exact("muse", "muse-spark-1.1", 128000)},
        {"muse", "muse-spark-1.3", other("muse", "muse-spark-1", 1007997)},
        {"antigravity", "gemini-4-hydrogen-high", other("antigravity", "gemini-4-", 1048576)},
        {"antigravity", "GEMINI-4-NEON", none},
        {"openai", "gpt-5.4@x", none},
        {"claude-code", "opus@work", none},
        {"zai", "glm-4.7", exact("zai", "glm-4.7", 204800)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documented_window_find(c.provider, c.model), c.expected) << c.provider << " " << c.model;
}

TEST(DocumentedTables, LadderLookUp)
{
    struct Case {
        std::string_view provider, model;
        // Empty when no ladder row may apply.
        std::optional<size_t> row;
    };
    // The more specific row wins: gpt-6-astra gets row 17, though the "gpt-6-" of row 19 fits it
    // too. A fitting prefix is not always enough, as deepseek-chat gets nothing while
    // deepseek-v4-flash gets row 68. Under qwen, qwen3.8-max-prime finds no row despite the
    // "qwen3." of row 79; under openrouter the same model has row 78. Row 77 applies to any model,
    // so the "max" in qwen4-max does not rule it out.
    const Case cases[] = {
        {"antigravity", "gemini-4-hydrogen-sonar", 3},
        {"antigravity", "gemini-4-hydrogen", 4},
        {"antigravity", "gemini-3.7-pro", 6},
        {"antigravity", "gpt-oss-120b", 8},
        // A name that carries an effort word belongs to the fixed-effort names.
        {"antigravity", "gemini-4-hydrogen-high", std::nullopt},
        {"qwen", "qwen3.8-max-prime", std::nullopt},
        {"qwen", "qwen3.8-max-prime-2026", std::nullopt},
        {"openrouter", "qwen/qwen3.8-max-prime", 78},
        {"qwen", "qwen3.5-plus", 79},
        {"devin", "anything", 0},
        {"devin", "gpt-4o", 0}, // the row applies to any model
        {"openai", "gpt-4o", std::nullopt},
        {"openai", "gpt-6-sol", 19},
        {"openai", "gpt-6-astra", 17},
        {"openai", "gpt-5.5-pro", 21},
        {"openai", "gpt-5.5", 27},
        {"openai", "gpt-5.1-codex-mini", 30},
        {"openai", "gpt-5.1-codex-max", std::nullopt}, // "-max" names a fixed effort
        {"openai", "gpt-5.1", 31},
        {"codex", "gpt-6.2-sol", 14},
        {"moonshot-cn", "kimi-k3", 62},
        {"moonshot", "kimi-k2.6", 63},
        {"alibaba-plan", "qwen4-max", 77},
        {"alibaba", "qwen4-max-preview", 76},
        {"kimi", "k3.1-pro", 57},
        {"kimi", "k3", 59},
        {"kimi", "kimi-for-coding-highspeed", 60},
        {"claude-code", "opus", 45},
        {"claude-code", "opusplan", 45},
        {"silkcompute", "kimi-k3.1-pro-uncensored", 64},
        {"silkcompute", "glm-5.3", 65},
        {"silkcompute", "x@y", std::nullopt},
        {"abliteration", "abliterated-model-large-flash", 72},
        {"abliteration", "abliterated-model-large", 74},
        {"deepseek", "deepseek-v4-flash", 68},
        {"deepseek", "deepseek-chat", std::nullopt},
        {"lithosai", "moonshotai/Kimi-K3", 69},
        {"anthropic", "claude-opus-4-5", 42},
        {"anthropic", "claude-opus-4-5@x", std::nullopt},
        {"anthropic", "claude-opus-4-5-x@x", std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is reduced to an optional index, so "no row" and "wrong row" go through one
        // comparison.
        const auto found = effort_ladder_find(c.provider, c.model);
        EXPECT_EQ(found ? std::optional<size_t>(found->index) : std::nullopt, c.row) << c.provider << " " << c.model;
    }
}

TEST(DocumentedTables, ProvenanceAndLadderDates)
{
    struct WindowCase {
        DocumentedRow row;
        std::string_view source, date;
    };
    // The value 1 is not the real window (muse-spark-1 has 1007997 in the table), so provenance
    // must depend on provider and name alone. Rows of one provider can have different dates, as
    // the three google ones do.
    const WindowCase windows[] = {
        {{"google", "gemini-4-neon", 1}, "", "2026-11-26"},
        {{"google", "gemini-4-carbon", 1}, "", "2026-11-17"},
        {{"google", "gemini-4-argon", 1}, "", "2026-10-14"},
        {{"claude-code", "claude-sonnet-5", 1}, "owner:claude-code-sonnet-window", "2026-09-29"},
        {{"claude-code", "opus", 1}, "", "2026-11-02"},
        {{"claude-code", "[1m]", 1}, "", "2026-11-02"},
        {{"muse", "muse-spark-1", 1}, "muse:live-model-catalog", "2026-10-12"},
        {{"subq", "subq-savant-1.4", 1}, "", "2026-12-02"},
        {{"moonshot", "kimi-k3", 1}, "", "2026-10-25"},
        {{"antigravity", "gemini-4-neon", 1}, "", "2026-12-03"},
    };
    for (const auto& c : windows) {
        const DocumentedSource source = documented_window_row(c.row);
        EXPECT_EQ(source.date, c.date) << c.row.provider << " " << c.row.name;
        // The source is compared only for cases that name one; the date is checked for all of
        // them.
        if (!c.source.empty()) {
            EXPECT_EQ(source.source, c.source) << c.row.name;
        }
    }

    struct LadderCase {
        size_t index;
        std::string_view date;
    };
    // Neighbouring rows are included so that a date range off by one shows up: rows 9, 10 and 11
    // have three different dates, while 11 and 12 share one. The order of the cases does not
    // matter, since each is looked up by its index.
    const LadderCase ladders[] = {
        {0, "2026-09-27"},  {1, "2026-11-28"},  {9, "2026-10-14"},  {10, "2026-11-17"}, {11, "2026-11-26"},
        {12, "2026-11-26"}, {14, "2026-11-18"}, {16, "2026-12-01"}, {18, "2026-10-24"}, {19, "2026-09-27"},
        {32, "2026-09-27"}, {36, "2026-10-24"}, {43, "2026-10-24"}, {44, "2026-09-29"}, {49, "2026-11-12"},
        {51, "2026-10-12"}, {57, "2026-10-24"}, {58, "2026-10-25"}, {69, "2026-10-11"}, {71, "2026-10-15"},
        {72, "2026-10-25"}, {76, "2026-11-17"}, {78, "2026-09-24"}, {65, "2026-12-03"}, {13, "2026-11-04"},
    };
    for (const auto& c : ladders)
        EXPECT_EQ(effort_ladder_date(effort_ladder_row(c.index)), c.date) << c.index;
}

TEST(DocumentedTablesDeathTest, LadderIndexBeyondTheTableIsFatal)
{
    // Valid indices end at EFFORT_LADDER_ROWS - 1, so this is the first one past the table. The
    // call must end the process with a message instead of returning a row; EXPECT_DEATH runs it in
    // a child process, so the other tests go on.
    EXPECT_DEATH(effort_ladder_row(EFFORT_LADDER_ROWS), "out of bounds");
}

TEST(DocumentedTablesDeathTest, DamagedBlobIsFatal)
{
    // The last byte opens a two-byte UTF-8 sequence whose second byte is missing.
    static const char blob[] = "ab\xc3";
    // Neighbouring offsets delimit the texts: bytes 0 to 1 are "a", which is fine, and bytes 1 to
    // 3 are "b" plus the broken byte.
    static const uint32_t offsets[] = {0, 1, 3};
    static const uint64_t values[] = {1};
    // The table carries its own failure message, which the death check below matches in part. The
    // blob's length is given as 3 to leave out the terminating zero.
    const PackedTable broken{std::string_view(blob, 3), offsets, values, nullptr, 1, 2,
                             "internal error: entered unreachable code: packed documented table is UTF-8"};
    EXPECT_DEATH(documented_table_text(broken, 0), "packed documented table is UTF-8");
}

} // namespace
} // namespace quarnel::accounts
