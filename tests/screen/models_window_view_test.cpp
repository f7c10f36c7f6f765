// Keeping the models window's selections in view: its height, the group columns by width, the
// list's scroll with its heading kept above, the details pane and the chooser.
#include <gtest/gtest.h>

#include "screen/models_window_view.h"

namespace quarnel::screen {
namespace {

app::ModelsWindowLayout list_of(size_t items, uint8_t kind = 3)
{
    app::ModelsWindowLayout w;
    w.view_kind = kind;
    w.headings.assign(items, false);
    return w;
}

TEST(ModelsWindowView, HeightIsTheContentAndFiveRowsWithinWhatIsAvailable)
{
    app::ModelsWindowLayout w = list_of(3);
    EXPECT_EQ(models_window_keep_in_view(w, 3, 60, 100), 8u);
    EXPECT_EQ(w.height, 8u);
    EXPECT_EQ(models_window_keep_in_view(w, 100, 30, 100), 30u);
}

TEST(ModelsWindowView, GroupColumnsByWidthAndTheSelectionsGroupInView)
{
    app::ModelsWindowLayout w = list_of(0, app::MODELS_VIEW_GROUPED);
    for (size_t k = 0; k < 4; ++k)
        w.groups.push_back({k * 10, k * 10 + 10, 0, 0});
    w.selected = 35; // group 3, offset 5
    models_window_keep_in_view(w, 20, 60, 57);
    EXPECT_EQ(w.selected_group, 3u);
    EXPECT_EQ(w.groups[3].cursor, 5u);
    EXPECT_EQ(w.first_group, 2u); // two columns: groups 2 and 3
    models_window_keep_in_view(w, 20, 60, 56);
    EXPECT_EQ(w.first_group, 3u); // one column
    w.selected = 2;
    models_window_keep_in_view(w, 20, 60, 56);
    EXPECT_EQ(w.first_group, 0u);
    // Height 9: e = 4 rows, f = 2 rows per column; offset 9 of group 0 scrolls to 8.
    w.selected = 9;
    models_window_keep_in_view(w, 4, 9, 56);
    EXPECT_EQ(w.groups[0].scroll, 8u);
    // A selection outside every group keeps the last group it was in.
    w.selected = 400;
    models_window_keep_in_view(w, 4, 9, 56);
    EXPECT_EQ(w.selected_group, 0u);
}

TEST(ModelsWindowView, TheListFollowsTheSelectionAndKeepsItsHeadingInView)
{
    app::ModelsWindowLayout w = list_of(40);
    // Height 15: e = 10 rows for view kind 3.
    w.selected = 25;
    models_window_keep_in_view(w, 40, 15, 100);
    EXPECT_EQ(w.scroll, 16u);
    w.selected = 12;
    models_window_keep_in_view(w, 40, 15, 100);
    EXPECT_EQ(w.scroll, 12u);
    w.headings[12] = true;
    w.selected = 13;
    w.scroll = 20;
    models_window_keep_in_view(w, 40, 15, 100);
    EXPECT_EQ(w.scroll, 12u); // the heading above the selection shows
    // Compact (or kinds below 2 and 5 to 9) take two rows fewer.
    w = list_of(40, 1);
    w.selected = 25;
    models_window_keep_in_view(w, 40, 15, 100);
    EXPECT_EQ(w.scroll, 18u);
    // Never past the end.
    w.selected = 39;
    w.scroll = 39;
    models_window_keep_in_view(w, 40, 15, 100);
    EXPECT_EQ(w.scroll, 32u);
}

TEST(ModelsWindowView, DetailsPaneAndChooser)
{
    app::ModelsWindowLayout w = list_of(5);
    w.details_lines = 50;
    w.details_cursor = 30;
    models_window_keep_in_view(w, 40, 15, 100); // e = 10
    EXPECT_EQ(w.details_scroll, 21u);
    models_window_keep_in_view(w, 0, 60, 100); // height 5
    EXPECT_EQ(w.details_scroll, 0u);

    w.chooser.emplace();
    for (int i = 0; i < 30; ++i)
        w.chooser->entries.push_back({"model-" + std::to_string(i), i % 2 ? "Odd" : "even"});
    w.chooser->query = "ODD";
    w.chooser->current = 29; // the 15th match
    // e = 25, asked 16: 16 − 4 = 12 rows.
    models_window_keep_in_view(w, 40, 30, 100, 16);
    EXPECT_EQ(w.chooser->scroll, 3u);
    w.chooser->current = 28; // not a match: position 0
    models_window_keep_in_view(w, 40, 30, 100, 16);
    EXPECT_EQ(w.chooser->scroll, 0u);
}

} // namespace
} // namespace quarnel::screen

namespace quarnel::screen {
namespace {

TEST(ModelsWindowFrame, SizeColumnsAndRows)
{
    ModelsFrameAsk ask;
    ask.width = 31;
    ask.rows_available = 40;
    EXPECT_FALSE(models_window_frame(ask).fits);
    ask.width = 32;
    ask.rows_available = 8;
    EXPECT_FALSE(models_window_frame(ask).fits);

    ask.rows_available = 40;
    ask.view_height = 10;
    ask.width = 89;
    ModelsFrame frame = models_window_frame(ask);
    EXPECT_TRUE(frame.fits);
    EXPECT_FALSE(frame.wide);
    EXPECT_EQ(frame.usable, 89u);
    EXPECT_EQ(frame.left, 35u); // two fifths of 89
    EXPECT_EQ(frame.right, 47u);
    EXPECT_EQ(frame.rows, 10u);

    ask.width = 90;
    frame = models_window_frame(ask);
    EXPECT_TRUE(frame.wide);
    EXPECT_EQ(frame.usable, 74u);
    EXPECT_EQ(frame.left, 70u); // under 77 usable cells: one column
    EXPECT_EQ(frame.right, 0u);
    EXPECT_EQ(frame.rows, 14u); // wide and under 15

    ask.width = 100;
    frame = models_window_frame(ask);
    EXPECT_EQ(frame.left, 33u);
    EXPECT_EQ(frame.right, 44u);

    ask.key_entry = true;
    frame = models_window_frame(ask);
    EXPECT_EQ(frame.right, 0u);
    EXPECT_EQ(frame.rows, 20u);
    ask.key_entry = false;
    ask.form_open = true;
    ask.width = 85;
    EXPECT_EQ(models_window_frame(ask).rows, 13u);
    ask.form_open = false;
    ask.content_height = 60;
    EXPECT_EQ(models_window_frame(ask).rows, 40u); // at most what is available
    ask.content_height = 0;
    ask.full_height = true;
    EXPECT_EQ(models_window_frame(ask).rows, 40u);
}

} // namespace
} // namespace quarnel::screen
