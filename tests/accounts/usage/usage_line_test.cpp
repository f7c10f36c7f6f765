// The usage line of a report, and the session's table of usage readings.
#include "accounts/usage/usage_line.h"
#include "accounts/usage/usage_snapshot.h"

#include <gtest/gtest.h>

using namespace quarnel::accounts;

namespace {

// Checks the text form of a usage reading in both directions, then what a UsageTable does with the
// parsed snapshots. Parsing takes the current time as a fallback for the reading's own time, and
// merging uses that time to decide which reading wins. The peak functions then pick the fullest
// window that still holds at a given moment. All times are offsets from this one constant, so no
// test reads the clock.
constexpr uint64_t LINE_NOW = 1'700'000'000;

// A reset of 0 stands for no known reset and leaves the first member false.
UsageWindow win(std::string label, uint32_t per_mille, uint64_t reset = 0, UsageWindowKind kind = UsageWindowKind::W)
{
    return {reset != 0, reset, std::move(label), per_mille, kind};
}

TEST(UsageLine, FieldsAreReadOneByOne)
{
    // Fields are split at tabs and read independently, so the unknown zz and q=1 are skipped
    // without harm. The windows ",5,x" (no share) and "50,5" (no second comma) are dropped, and
    // the rest still count.
    const UsageSnapshot s = usage_snapshot_parse(
        "openai/work", "\te=me@x.org\tr=+3\tm=1.50 USD left\ts=2.00 USD spent\tp=1\tt=1600000000"
                       "\tw=1200,0,5h\tk=500,1700000100,7d Sonnet, extended\tw=,5,x\tw=50,5\tzz\tq=1",
        LINE_NOW);
    UsageSnapshot expected;
    expected.account = "openai/work";
    expected.email = "me@x.org";
    expected.resets_held = 3;
    expected.money = "1.50 USD left";
    expected.spent = "2.00 USD spent";
    expected.partial = true;
    expected.read_at = 1600000000;
    // 1200 is capped at 1000. The label is everything after the second comma, so "7d Sonnet,
    // extended" keeps its own comma.
    expected.windows = {win("5h", 1000), win("7d Sonnet, extended", 500, 1700000100, UsageWindowKind::K)};
    EXPECT_EQ(s, expected);
}

TEST(UsageLine, BadValuesFallBack)
{
    struct Case {
        const char* line;
        std::optional<uint32_t> resets;
        uint64_t read_at;
        bool partial;
    };
    // A time that overflows 64 bits, or one later than LINE_NOW such as 1800000000, falls back to
    // LINE_NOW. 4294967296 is one more than 32 bits hold and leaves the count unknown. Only p=1
    // has been shown to mean partial; p=true does not.
    const Case cases[] = {
        {"\tr=-1\tt=99999999999999999999", std::nullopt, LINE_NOW, false},
        {"\tr=4294967296\tt=1800000000", std::nullopt, LINE_NOW, false},
        {"\tr=4294967295\tp=true", 4294967295u, LINE_NOW, false},
        {"", std::nullopt, LINE_NOW, false},
    };
    for (const Case& c : cases) {
        const UsageSnapshot s = usage_snapshot_parse("a", c.line, LINE_NOW);
        EXPECT_EQ(s.resets_held, c.resets) << c.line;
        EXPECT_EQ(s.read_at, c.read_at) << c.line;
        EXPECT_EQ(s.partial, c.partial) << c.line;
    }
    // A window without a usable reset is still a window; the label is made safe to show.
    EXPECT_EQ(usage_window_parse("7,x,a\x1b[31mb", UsageWindowKind::W), win("a^[[31mb", 7));
    // An empty label is accepted as long as its comma is there.
    EXPECT_EQ(usage_window_parse("7,0,", UsageWindowKind::W), win("", 7));
    // A share too large for 32 bits loses the whole window, unlike 1200 above, which fits and is
    // capped.
    EXPECT_EQ(usage_window_parse("4294967296,0,x", UsageWindowKind::W), std::nullopt);
}

TEST(UsageLine, RenderedLinesReadBack)
{
    UsageSnapshot s;
    s.account = "a";
    // Tabs separate fields and a newline ends the line, so both must become spaces when rendered,
    // here and in the "5h\n" label.
    s.email = "me\tyou@x";
    s.resets_held = 2;
    s.money = "1.50 USD left";
    s.partial = true;
    s.windows = {win("7d opus", 10, 1700000500, UsageWindowKind::K), win("5h\n", 900, 1700000100)};
    const std::string line = usage_line_render(s);
    // W windows are written before K windows, though the K window was added first.
    EXPECT_EQ(line, "\x1Eusage\te=me you@x\tr=2\tm=1.50 USD left\tp=1\tw=900,1700000100,5h \tk=10,1700000500,7d opus");
    // Skips the six characters of the marker, the control character and "usage", because the
    // parser expects only the fields.
    const UsageSnapshot back = usage_snapshot_parse("a", line.substr(6), LINE_NOW);
    EXPECT_EQ(back.windows.size(), 2u);
    EXPECT_EQ(back.windows[1], win("7d opus", 10, 1700000500, UsageWindowKind::K));
}

// The account is fixed, so every merge in the table test lands on the same entry.
UsageSnapshot snapshot(uint64_t read_at, std::vector<UsageWindow> windows, bool partial = false, std::string email = "")
{
    UsageSnapshot s;
    s.account = "claude-code";
    s.read_at = read_at;
    s.windows = std::move(windows);
    s.partial = partial;
    s.email = std::move(email);
    return s;
}

TEST(UsageTable, NewerReadingsReplaceOlderOnesAndPartialOnesKeepWhatTheyDoNotName)
{
    UsageTable table;
    usage_table_merge_snapshot(table, snapshot(LINE_NOW, {win("5h", 100, LINE_NOW + 100), win("7d", 300, LINE_NOW + 9000)}, false, "a@b"));
    // An older reading changes nothing, not even the e-mail.
    usage_table_merge_snapshot(table, snapshot(LINE_NOW - 1, {}, false, "old@b"));
    ASSERT_EQ(table.snapshots.size(), 1u);
    EXPECT_EQ(table.snapshots[0].email, "a@b");
    // A partial reading that names only 5h keeps 7d as a kept window; the e-mail stays.
    usage_table_merge_snapshot(table, snapshot(LINE_NOW + 10, {win("5H", 200, LINE_NOW + 100)}, true));
    // "5H" replaces "5h", so labels match regardless of case and the newer spelling stays. The
    // unnamed 7d survives but changes from W to K.
    EXPECT_EQ(table.snapshots[0].windows,
              (std::vector<UsageWindow>{win("5H", 200, LINE_NOW + 100), win("7d", 300, LINE_NOW + 9000, UsageWindowKind::K)}));
    EXPECT_EQ(table.snapshots[0].email, "a@b");
    // A kept window whose reset is the reading's time is gone; a full reading drops the rest.
    usage_table_merge_snapshot(table, snapshot(LINE_NOW + 9000, {win("x", 1, LINE_NOW + 9000, UsageWindowKind::K)}));
    // The new window resets at exactly its reading's time, so it is already over, and a full
    // reading carries nothing across.
    EXPECT_TRUE(table.snapshots[0].windows.empty());

    usage_table_note_failure(table, "claude-code", "× 429\r\nmore", LINE_NOW);
    usage_table_note_failure(table, "claude-code", "bad\x07 news", LINE_NOW + 1);
    // One note per account: the second failure replaces the first.
    ASSERT_EQ(table.failure_notes.size(), 1u);
    EXPECT_EQ(table.failure_notes[0], (UsageFailureNote{"claude-code", "bad^G news", LINE_NOW + 1}));
}

TEST(UsageTable, PeaksCountOnlyWindowsThatStillHold)
{
    const UsageSnapshot s = snapshot(LINE_NOW, {win("5h", 1000, LINE_NOW - 1), win("7d", 400, LINE_NOW + 100)});
    // The 5h window is full but its reset passed a second ago, so 7d at 400 is the peak. The
    // swapped list below must give the same answer.
    EXPECT_EQ(usage_model_peak(s, "claude-opus-4-1", LINE_NOW), (UsagePeak{true, 400}));
    const UsageSnapshot t = snapshot(LINE_NOW, {win("7d", 400, LINE_NOW + 100), win("5h", 1000, LINE_NOW - 1)});
    EXPECT_EQ(usage_model_peak(t, "claude-opus-4-1", LINE_NOW), (UsagePeak{true, 400}));
    // A window labelled for sonnet says nothing about an opus model, which leaves the default,
    // empty peak.
    EXPECT_EQ(usage_model_peak(snapshot(LINE_NOW, {win("7d sonnet", 10)}), "claude-opus-4-1", LINE_NOW), UsagePeak{});

    // An expired W window still yields a peak of 0, whereas an expired K window yields none.
    EXPECT_EQ(usage_windows_peak({win("5h", 900, LINE_NOW - 1)}, LINE_NOW), std::pair(0u, UsageWindowKind::W));
    EXPECT_EQ(usage_windows_peak({win("5h", 900, LINE_NOW - 1, UsageWindowKind::K)}, LINE_NOW), std::nullopt);
    // On a tie at 500 the W window wins over the K window listed before it.
    EXPECT_EQ(usage_windows_peak({win("a", 500, 0, UsageWindowKind::K), win("b", 500)}, LINE_NOW),
              std::pair(500u, UsageWindowKind::W));
    EXPECT_EQ(usage_model_peak_window(snapshot(LINE_NOW, {win("7d opus", 800), win("7d sonnet", 900)}), "claude-opus-4-1", LINE_NOW),
              std::pair(800u, UsageWindowKind::W));
}

} // namespace
