// The side panel's context, index, memory and tokens sections.

#include <gtest/gtest.h>

#include "screen/side_panel_context.h"
#include "state/lang/lang.h"
#include "tests/screen/side_panel_fixture.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

// Draws the context column from hand-built snapshots and compares both the plain text and the
// colour sequences of its rows. Each test starts from header_snapshot, sets the fields of one
// section, calls draw with panel_roles and finds the section by the start of its heading; its
// further rows are addressed relative to that heading. context_snapshot fills the context fields
// and treats a window of 0 as unknown. Where a test checks result.used, its section is the last
// one drawn. The Russian tests change the UI language for the draw and must put English back.
app::SidePanelSnapshot context_snapshot(uint64_t used, uint64_t window, uint64_t fold)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.context_tokens = used;
    s.window_known = window != 0;
    s.window = window;
    s.fold_point = fold;
    return s;
}

TEST(SidePanelContext, BarColourAndFoldPoint)
{
    // 150'000 of 200'000 is 75 %, and 12 of 16 bar cells is the same share. The fold point of 80 %
    // is not reached yet, so the bar has the warning colour and not the error colour.
    Drawn d = draw(context_snapshot(150'000, 200'000, 80), panel_roles());
    const int heading = d.find("Context");
    // find returns -1 for a missing section, and the lines below index d.lines with it, so the
    // test has to stop here.
    ASSERT_GE(heading, 0);
    EXPECT_NE(d.lines[heading].find(" " + panel_bar(SP_WARN, 12, 16) + " 75%"), std::string::npos);
    EXPECT_EQ(d.text()[heading + 1], "150k of 200k \u00b7 folds at 80%");

    // Over a fold point of 70 %: the error colour although below 80 %.
    d = draw(context_snapshot(150'000, 200'000, 70), panel_roles());
    EXPECT_NE(d.lines[heading].find(panel_bar(SP_ERROR, 12, 16)), std::string::npos);
    // 5 % of 16 cells is 0.8 of a cell, which still shows as one filled cell. A fold point of 0
    // means none, so the "folds at" part goes.
    d = draw(context_snapshot(10'000, 200'000, 0), panel_roles());
    EXPECT_NE(d.lines[heading].find(panel_bar(SP_PROMPT, 1, 16) + " 5%"), std::string::npos);
    EXPECT_EQ(d.text()[heading + 1], "10.0k of 200k");

    // Both an absolute count and a percentage: the lower one applies.
    const uint64_t both = (uint64_t(150'000) << 8) | 80;
    // The packed value holds the token count above the low byte and the percentage in it. 80 % of
    // 100'000 is 80'000, below 150'000, so the percentage applies; 80 % of 1'000'000 is 800'000,
    // so there the absolute count applies.
    EXPECT_EQ(draw(context_snapshot(1000, 100'000, both), panel_roles()).text()[heading + 1],
              "1.0k of 100k \u00b7 folds at 80%");
    EXPECT_EQ(draw(context_snapshot(1000, 1'000'000, both), panel_roles()).text()[heading + 1],
              "1.0k of 1.0M \u00b7 folds at 150k");
    // Without a known window a percentage cannot be compared with a token count, so the absolute
    // part wins and comes back tagged with FOLD_ABSOLUTE. A value that already has the tag is
    // returned unchanged, even when it is larger than the window, as 5000 is against 10.
    EXPECT_EQ(fold_point_applying(both, false, 0), uint64_t(150'000) | FOLD_ABSOLUTE);
    EXPECT_EQ(fold_point_applying(FOLD_ABSOLUTE | 5000, true, 10), FOLD_ABSOLUTE | 5000);

    // Tokens beyond the window saturate into a full error bar.
    d = draw(context_snapshot(900'000, 200'000, 0), panel_roles());
    // Only the bar stops at its 16 cells; the printed percentage goes on to 900'000 / 200'000 =
    // 450 %.
    EXPECT_NE(d.lines[heading].find(panel_bar(SP_ERROR, 16, 16) + " 450%"), std::string::npos);
}

TEST(SidePanelContext, UnknownWindowAndNoTokensYet)
{
    Drawn d = draw(context_snapshot(0, 0, 0), panel_roles());
    int heading = d.find("Context");
    EXPECT_EQ(d.text()[heading], "Context \u00b7 window unknown");
    EXPECT_EQ(d.text()[heading + 1], "/context window 200k names it");
    // Compact mode drops the hint row, so the heading is the last row used.
    app::SidePanelSnapshot s = context_snapshot(0, 0, 0);
    s.compact = true;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.result.used, size_t(heading) + 1);

    d = draw(context_snapshot(5000, 0, 0), panel_roles());
    EXPECT_EQ(d.text()[heading], "Context 5.0k of ? tokens");
    EXPECT_EQ(d.text()[heading + 1], "/context window 200k names it");

    // With a window but no tokens there is no bar, and the heading names the window instead. The
    // heading index of the first draw still holds, because the header rows above it are the same.
    d = draw(context_snapshot(0, 200'000, 80), panel_roles());
    EXPECT_EQ(d.text()[heading], "Context \u00b7 200k window");
    EXPECT_EQ(d.text()[heading + 1], "folds at 80%");
    s = context_snapshot(0, 200'000, 80);
    // The one-row form takes 36 columns, too many for the default panel's 31-column rows, so only
    // this wider panel puts the fold point on the heading. The row is looked up again because the
    // layout has changed.
    s.widths = {52, 49, 25, 17};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Context")], "Context \u00b7 200k window \u00b7 folds at 80%");
    s = context_snapshot(0, 200'000, FOLD_ABSOLUTE | 123'456'789);
    s.widths = {28, 25, 13, 6};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[heading], "Context \u00b7 200k window");
    EXPECT_EQ(d.text()[heading + 1], "folds at 123M");
}

TEST(SidePanelContext, IndexStates)
{
    app::SidePanelSnapshot s = header_snapshot();
    // A known window without tokens or a fold point keeps Context to one row. An unknown window
    // would add the hint row and move Index down.
    s.window_known = true;
    s.window = 1000;
    s.index_state = 2;
    // 2'500'000 bytes are about 2.4 MiB and show as 3, so the size is rounded up.
    s.index_bytes = 2'500'000;
    s.index_files = 12;
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Index");
    // The Index section follows Context directly.
    EXPECT_EQ(heading, d.find("Context") + 1);
    EXPECT_EQ(d.text()[heading], "Index \u00b7 fresh");
    EXPECT_EQ(d.text()[heading + 1], "12 files \u00b7 3 MiB");
    // Name, state and counts now take exactly 31 columns and share the heading row. With "12
    // files" they took 32, which is why the counts had a row of their own above.
    s.index_files = 1;
    s.index_stale = true;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading], "Index \u00b7 stale \u00b7 1 files \u00b7 3 MiB");
    // index_stale is still set here, but the building and failed states show their own text and
    // ignore it, along with the file count and size.
    s.index_state = 1;
    s.index_progress = 42;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[heading], "Index \u00b7 building 42%");
    EXPECT_EQ(d.result.used, size_t(heading) + 1);
    s.index_state = 3;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading], "Index \u00b7 failed \u00b7 /index");
    s.index_state = 4;
    EXPECT_EQ(draw(s, panel_roles()).find("Index"), -1);
}

TEST(SidePanelContext, MemoryCountsScopesSourcesAndLastFact)
{
    app::SidePanelSnapshot s = header_snapshot();
    // With project facts alone there is nothing to split by scope, so the section is just its
    // heading.
    s.memory_flag = 1;
    s.project_facts = 5;
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Memory");
    EXPECT_EQ(d.text()[heading], "Memory 5");
    EXPECT_EQ(d.result.used, size_t(heading) + 1);

    s.global_facts = 2;
    // The first three numbers are the model's added, changed and removed facts, the last three
    // those made by hand. The heading sums them to +4 ~1 −2, and zero counts are left out, so the
    // model has no "~" part.
    s.memory_changes = {1, 0, 2, 3, 1, 0};
    s.last_fact = "prefers tabs";
    s.now = {10'000, 0};
    s.last_fact_at = 10'000 - 59;
    d = draw(s, panel_roles());
    std::vector<std::string> text = d.text();
    // The note is left out when it does not fit; the counts stay.
    EXPECT_EQ(text[heading], "Memory 7 \u00b7 +4 ~1 \u22122");
    EXPECT_NE(d.lines[heading].find(std::string(SP_REMOVED) + "\u22122" + std::string(SP_RESET)), std::string::npos);
    EXPECT_EQ(text[heading + 1], "5 project \u00b7 2 global");
    EXPECT_EQ(text[heading + 2], "model +1 \u22122 \u00b7 by hand +3 ~1");
    EXPECT_EQ(text[heading + 3], "last prefers tabs \u00b7 now");
    // 3700 seconds are 1 h 1 min 40 s, and the seconds are dropped. The 59 seconds before were
    // under a minute and read "now".
    s.last_fact_at = 10'000 - 3700;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 3], "last prefers tabs \u00b7 1h1m ago");

    // With "this session" the heading is 32 columns long, one more than the default panel has. The
    // copy keeps s at the default widths for the compact case below.
    app::SidePanelSnapshot wide = s;
    wide.widths = {52, 49, 25, 17};
    d = draw(wide, panel_roles());
    EXPECT_EQ(d.text()[d.find("Memory")], "Memory 7 \u00b7 +4 ~1 \u22122 this session");

    s.compact = true;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Memory")], "Memory 7 \u00b7 +4 ~1 \u22122");
    EXPECT_EQ(d.result.used, size_t(d.find("Memory")) + 1);
}

TEST(SidePanelContext, TokensCostCacheAndSpeed)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.tokens_in = 12'345;
    s.tokens_out = 678;
    // 6'000 of 12'345 input tokens is 48.6 %, shown as 48, so the share is cut off and not
    // rounded. The speed of 41.5 is rounded, to 42.
    s.tokens_cache_read = 6'000;
    s.cost_state = 0;
    s.cost = 123 * 10'000'000'000ULL; // $1.23
    s.speed = 41.5f;
    s.speed_state = 0;
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Tokens");
    EXPECT_EQ(d.text()[heading], "Tokens in 12.3k \u00b7 out 678");
    EXPECT_EQ(d.text()[heading + 1], "~$1.23 \u00b7 cache 48% \u00b7 ~42 tps");

    // Thinking tokens get a row of their own under the heading, which moves the cost row from
    // heading + 1 to heading + 2.
    s.tokens_thinking = 2'000;
    s.cost = 0;
    s.speed_state = 1;
    // A negative speed counts as 0 tps. It is missing at first because cost, cache and speed
    // together would need 33 columns; once the cache share is gone it fits.
    s.speed = -3;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[heading + 1], "  thinking 2.0k");
    EXPECT_EQ(d.text()[heading + 2], "no list price \u00b7 cache 48%");
    s.tokens_cache_read = 0;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 2], "no list price \u00b7 0 tps");
    s.tokens_cache_read = 6'000;

    s.tokens_thinking = 0;
    s.cost = 5 * 10'000'000'000ULL;
    // State 1 marks a cost that covers only part of the usage, so the known sum is followed by "+
    // unpriced".
    s.cost_state = 1;
    s.tokens_cache_read = 0;
    s.speed_state = 2;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 1], "~$0.05 + unpriced");

    // Nothing for the cost line: no line at all.
    s.cost_state = 2;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.result.used, size_t(heading) + 1);

    // The compact heading adds input and output, 12'345 + 678 = 13'023, and shows 13.0k. The cost
    // state goes back to 0 because state 2 would hide the cost.
    s.compact = true;
    s.cost_state = 0;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Tokens")], "Tokens 13.0k \u00b7 ~$0.05");
}

TEST(SidePanelContext, TokensInRussianUseTheInlineLabels)
{
    state::set_ui_language(state::UiLanguage::Russian);
    app::SidePanelSnapshot s = header_snapshot();
    s.tokens_in = 10;
    s.tokens_out = 20;
    const std::vector<std::string> text = draw(s, panel_roles()).text();
    // English is put back right after the draw, before anything is checked, so later tests do not
    // run in Russian.
    state::set_ui_language(state::UiLanguage::English);
    bool found = false;
    for (const std::string& line : text)
        found = found || line.ends_with(" \u0432\u0445\u043e\u0434 10 \u00b7 \u0432\u044b\u0445\u043e\u0434 20");
    EXPECT_TRUE(found);
}

// In a Russian UI the sections of the context column are headed in Russian.
TEST(SidePanelContext, TheHeadingsAreRussianInARussianUi)
{
    state::set_ui_language(state::UiLanguage::Russian);
    app::SidePanelSnapshot s = header_snapshot();
    s.index_state = 2;
    s.index_files = 12;
    s.memory_flag = 1;
    s.project_facts = 5;
    s.tokens_in = 10;
    s.tokens_out = 20;
    const std::vector<std::string> text = draw(s, panel_roles()).text();
    state::set_ui_language(state::UiLanguage::English);
    // Every row ends in a newline and the search below puts one in front, so a heading matches
    // only at the start of a row, the first row included.
    std::string all;
    for (const std::string& line : text)
        all += line + "\n";
    for (const char* heading : {"\nИндекс \u00b7 ", "\nПамять 5", "\nТокены"})
        EXPECT_NE(("\n" + all).find(heading), std::string::npos) << heading << "\n" << all;
    for (const char* english : {"Index", "Memory", "Tokens"})
        EXPECT_EQ(all.find(english), std::string::npos) << english << "\n" << all;
}

} // namespace
} // namespace quarnel::screen
