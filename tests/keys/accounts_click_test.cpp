// Clicks in the models, accounts and settings window: the views menu, the split of the window,
// the row list and the detail card.

#include "keys/accounts_click.h"

#include <gtest/gtest.h>

namespace quarnel::keys {
namespace accounts_click_cases {

using Tag = SettingsActionKind;

// A tall window with the views menu in its own column and ten rows, row 4 a group header.
AccountsClickView tall_view()
{
    AccountsClickView view;
    view.open = true;
    view.height = 30;
    view.menu_column = true;
    view.row_count = 10;
    view.row_is_header = [](uint64_t row) { return row == 4; };
    view.row_activate = [](uint64_t) {
        SettingsAction enter;
        enter.tag = Tag::UseModel;
        return enter;
    };
    return view;
}

TEST(AccountsClick, MenuRowsChooseAViewOrSave)
{
    AccountsClickView view = tall_view();
    std::optional<uint64_t> shown;
    view.view_show = [&shown](uint64_t v) { shown = v; };
    view.list_focus = true;
    EXPECT_EQ(accounts_click(view, 3, 5, 120).tag, Tag::Handled); // "Roles"
    EXPECT_EQ(view.current_view, 3u);
    EXPECT_EQ(shown, 3u);
    EXPECT_FALSE(view.list_focus);
    EXPECT_FALSE(view.menu_focus);

    struct Case {
        uint64_t menu_rows;
        uint64_t current;
        uint64_t row;
        std::optional<uint64_t> view;
        bool save;
    };
    const Case cases[] = {
        {13, 0, 11, 11, false}, {13, 0, 12, std::nullopt, true}, {14, 0, 12, std::nullopt, false},
        {14, 0, 13, std::nullopt, true}, {5, 6, 0, 3, false},    {5, 6, 3, 6, false},
        {5, 6, 4, std::nullopt, true},   {5, 0, 0, 0, false},    {0, 0, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const AccountsMenuRow got = accounts_menu_row(c.menu_rows, c.current, c.row);
        EXPECT_EQ(got.view, c.view) << c.menu_rows << " " << c.row;
        EXPECT_EQ(got.save, c.save) << c.menu_rows << " " << c.row;
    }
    // A window whose menu has exactly 13 rows: the row under "Skills" saves.
    AccountsClickView short_view = tall_view();
    short_view.height = 18;
    EXPECT_EQ(accounts_click(short_view, 12, 3, 120).tag, Tag::SaveLevels);
}

TEST(AccountsClick, TheSplitOfTheWindow)
{
    AccountsClickView view = tall_view();
    view.list_focus = true;
    AccountsSplit split = accounts_split(view, 120);
    EXPECT_TRUE(split.wide);
    EXPECT_EQ(split.content_width, 104u);
    EXPECT_EQ(split.left_width, 56u); // 104 - 41 - 7
    view.menu_column = false;
    split = accounts_split(view, 80);
    EXPECT_EQ(split.left_width, 41u); // 80 - 32 - 7
    view.list_focus = false;
    split = accounts_split(view, 80);
    EXPECT_FALSE(split.wide);
    EXPECT_EQ(split.left_width, 76u);
}

TEST(AccountsClick, TwoClicksOnARowMoveThenActivate)
{
    AccountsClickView view = tall_view();
    view.list_focus = true;
    view.cursor = 0;
    // Wide: the list starts right of 18 + 56 + 3 = 77.
    EXPECT_EQ(accounts_click(view, 2, 90, 120).tag, Tag::Handled);
    EXPECT_EQ(view.cursor, 2u);
    EXPECT_EQ(accounts_click(view, 2, 90, 120).tag, Tag::UseModel);
    // A header answers none and changes nothing; so does a row past the list.
    EXPECT_EQ(accounts_click(view, 4, 90, 120).tag, Tag::NotHandled);
    EXPECT_EQ(accounts_click(view, 12, 90, 120).tag, Tag::NotHandled);
    EXPECT_EQ(view.cursor, 2u);
    // The list's scroll counts.
    view.list_scroll = 5;
    EXPECT_EQ(accounts_click(view, 1, 90, 120).tag, Tag::Handled);
    EXPECT_EQ(view.cursor, 6u);
}

TEST(AccountsClick, LeftPartAndNarrowLayout)
{
    AccountsClickView view = tall_view();
    view.menu_column = false;
    std::optional<std::pair<uint64_t, uint64_t>> left;
    view.left_click = [&left](uint64_t r, uint64_t c) {
        left = {r, c};
        return SettingsAction{};
    };
    // Narrow without the list's focus: the left part, its columns counted from 2.
    EXPECT_EQ(accounts_click(view, 1, 10, 60).tag, Tag::NotHandled);
    EXPECT_EQ(left, (std::pair<uint64_t, uint64_t>{1, 8}));
    // A click on the list takes the focus first.
    view.list_focus = true;
    view.cursor.reset();
    EXPECT_EQ(accounts_click(view, 3, 10, 60).tag, Tag::Handled);
    EXPECT_EQ(view.cursor, 3u);
    view.left_mode = 2;
    view.list_focus = false;
    bool table = false;
    view.table_click = [&table](uint64_t, uint64_t) {
        table = true;
        return SettingsAction{};
    };
    accounts_click(view, 1, 10, 60);
    EXPECT_TRUE(table);
}

TEST(AccountsClick, CardRowsAndEntries)
{
    AccountsClickView view = tall_view();
    AccountsCardClick card;
    card.top = 2;
    card.left = 10;
    card.height = 10;
    card.width = 40;
    std::optional<uint64_t> activated;
    card.entry_activate = [&activated](uint64_t entry) {
        activated = entry;
        SettingsAction action;
        action.tag = Tag::CheckBalance;
        return action;
    };
    view.card = card;
    EXPECT_EQ(accounts_click(view, 1, 20, 120).tag, Tag::NotHandled);  // above it
    EXPECT_EQ(accounts_click(view, 5, 60, 120).tag, Tag::NotHandled);  // right of it
    EXPECT_EQ(accounts_click(view, 2, 20, 120).tag, Tag::Handled); // its first row
    EXPECT_EQ(accounts_click(view, 11, 20, 120).tag, Tag::Handled);
    EXPECT_EQ(accounts_click(view, 6, 20, 120).tag, Tag::Handled); // k = 4: entry 1
    EXPECT_EQ(view.card->selected_entry, 1u);
    EXPECT_EQ(accounts_click(view, 6, 20, 120).tag, Tag::CheckBalance);
    EXPECT_EQ(activated, 1u);

    // A card showing a list: toggles and actions by the item's kind.
    AccountsCardClick list = card;
    list.shows_list = true;
    std::optional<uint64_t> toggled;
    list.item_kind = [](uint64_t index, uint64_t width, uint64_t height) -> std::optional<uint8_t> {
        EXPECT_EQ(width, 116u);
        EXPECT_EQ(height, 25u);
        return index == 0 ? 1 : index == 1 ? 8 : 0;
    };
    list.toggle = [&toggled](uint64_t index) { toggled = index; };
    list.item_action = [](uint64_t) {
        SettingsAction action;
        action.tag = Tag::SaveSettings;
        return action;
    };
    view.card = list;
    EXPECT_EQ(accounts_click(view, 3, 20, 120).tag, Tag::Handled);
    EXPECT_EQ(toggled, 0u);
    EXPECT_EQ(accounts_click(view, 4, 20, 120).tag, Tag::SaveSettings);
    EXPECT_EQ(view.card->last_clicked_kind, 8);
}

TEST(AccountsClick, NothingWhileClosedAskingOrHoldingAnAction)
{
    for (int i = 0; i < 3; ++i) {
        AccountsClickView view = tall_view();
        view.open = i != 0;
        view.asking = i == 1;
        view.action_pending = i == 2;
        EXPECT_EQ(accounts_click(view, 3, 5, 120).tag, Tag::NotHandled);
    }
}

} // namespace accounts_click_cases
} // namespace quarnel::keys
