// Mouse presses on the books and skills windows: which line is which row or button, a heading
// folding under the press, "Apply selected" and the card's buttons measured by their labels, and
// presses on a window's other lines taken without doing anything.
#include "keys/window_press.h"

#include <gtest/gtest.h>

#include "app/books_window.h"
#include "app/skills_window.h"

namespace quarnel::keys {
namespace {

session::AppEventBooksUpdate books_listed(uint64_t number, std::vector<session::BooksEntry> entries)
{
    session::AppEventBooksUpdate result;
    result.tag = number;
    result.kind = session::BooksResultKind::Listed;
    result.entries = std::move(entries);
    return result;
}

TEST(BooksWindowPress, ALineSelectsItsRowAndAHeadingFolds)
{
    app::BooksWindow window;
    window.job_spawner = [](uint64_t, app::BooksJob) {};
    app::books_window_open(window);
    app::books_window_apply_result(window, books_listed(window.list_request, {{"a", "Alpha", "", 0},
                                                                              {"w1", "Web one", "Docs", 0},
                                                                              {"w2", "Web two", "Docs", 0}}));
    window.page_rows = 4;
    ASSERT_GE(window.visible.size(), 2u);
    const size_t shown = window.visible.size();

    // Line 0 is the top border, lines past the rows are no row: taken, nothing moves.
    const struct {
        uint64_t line;
        uint8_t variant;
    } misses[] = {{0, OUTCOME_NOTHING}, {shown + 1, OUTCOME_NOTHING}, {40, OUTCOME_NOTHING}};
    for (const auto& c : misses) {
        window.selected = 0;
        EXPECT_EQ(books_window_press(window, c.line).variant, c.variant) << c.line;
        EXPECT_EQ(window.selected, 0u) << c.line;
    }

    // Each row under its line; the heading opens and closes under the press.
    size_t heading = shown;
    for (size_t i = 0; i < shown; ++i)
        if (window.rows[window.visible[i]].kind != app::BooksRowKind::Book)
            heading = i;
    ASSERT_LT(heading, shown);
    const bool was = window.rows[window.visible[heading]].expanded;
    EXPECT_EQ(books_window_press(window, heading + 1).variant, OUTCOME_REDRAW);
    EXPECT_EQ(window.selected, heading);
    EXPECT_NE(window.rows[window.visible[heading]].expanded, was);
    EXPECT_NE(window.visible.size(), shown);
    books_window_press(window, heading + 1);
    EXPECT_EQ(window.visible.size(), shown);

    // With the list scrolled, line 1 is the row at the scroll.
    window.scroll = 1;
    books_window_press(window, 1);
    EXPECT_EQ(window.selected, 1u);
    // The shelf line stands where the first row was.
    window.shelf_edit = std::string();
    window.selected = 0;
    EXPECT_EQ(books_window_press(window, 1).variant, OUTCOME_NOTHING);
    EXPECT_EQ(window.selected, 0u);
}

const std::vector<session::SkillsEntry> CATALOG{{"pdf", "pdf", "acme/tools", "Read PDF", "trending", 1234, false},
                                                {"xlsx", "xlsx", "acme/tools", "Sheets", "trending", 0, false},
                                                {"mine", "mine", "", "", "project", 0, true}};

struct SkillsPress : ::testing::Test {
    std::vector<app::SkillsJob> jobs;
    app::SkillsWindow window;

    void SetUp() override
    {
        window.worker = [this](uint64_t, app::SkillsJob job) { jobs.push_back(std::move(job)); };
        ASSERT_TRUE(app::skills_window_open(window, ""));
        session::AppEventSkillsUpdated list;
        list.kind = session::SkillsResultKind::List;
        list.boxed = window.list_request;
        list.skills = CATALOG;
        app::skills_window_apply_result(window, list);
        window.page_height = 6;
        window.last_width = 60;
    }
};

TEST_F(SkillsPress, RowsSelectAndHeadersFoldButMarksStay)
{
    ASSERT_FALSE(window.visible.empty());
    ASSERT_NE(window.rows[window.visible[0]].kind, app::SkillsRowKind::Skill);
    const size_t before = window.visible.size();
    const bool open = window.rows[window.visible[0]].expanded;
    // Line 1 is the first row: the group header folds or unfolds.
    EXPECT_EQ(skills_window_press(window, 1, 10).variant, OUTCOME_REDRAW);
    EXPECT_NE(window.rows[window.visible[0]].expanded, open);
    EXPECT_NE(window.visible.size(), before);
    if (!window.rows[window.visible[0]].expanded)
        skills_window_press(window, 1, 10);
    ASSERT_GT(window.visible.size(), 2u);
    const std::string summary = window.marks_summary;
    // A skill row: selected, its detail copied, no mark changed; a press with the search row
    // shown counts one line lower.
    skills_window_press(window, 3, 10);
    EXPECT_EQ(window.selected, 2u);
    EXPECT_EQ(window.marks_summary, summary);
    window.typing = true;
    skills_window_press(window, 3, 10);
    EXPECT_EQ(window.selected, 1u);
    EXPECT_FALSE(window.typing);
    // Lines outside the rows move nothing.
    for (uint64_t line : {0u, 7u, 9u}) {
        window.selected = 1;
        skills_window_press(window, line, 10);
        EXPECT_EQ(window.selected, 1u) << line;
    }
}

TEST_F(SkillsPress, TheApplyButtonCountsOnlyOnItsLabel)
{
    // The button row is page_height + 4 lines below the top ("› [Apply selected]" from column 2).
    const uint64_t row = window.page_height + 4;
    const struct {
        uint64_t line;
        uint64_t column;
        bool focused;
    } cases[] = {
        {row, 2, true},    {row, 19, true}, {row, 1, false}, {row, 20, false},
        {row - 1, 5, false}, {row + 1, 5, false},
    };
    for (const auto& c : cases) {
        window.apply_focused = !c.focused;
        skills_window_press(window, c.line, c.column);
        EXPECT_EQ(window.apply_focused, c.focused) << c.line << ":" << c.column;
    }
    // A narrow window cuts the button at its border.
    window.last_width = 12;
    window.apply_focused = false;
    skills_window_press(window, row, 10);
    EXPECT_FALSE(window.apply_focused);
}

TEST_F(SkillsPress, TheCardsButtonsAreItsTwoLastRows)
{
    // Every heading unfolded, the first skill row selected.
    for (app::SkillsRow& row : window.rows)
        row.expanded = true;
    app::skills_visible_rebuild(window);
    size_t skill = 0;
    while (skill < window.visible.size() && window.rows[window.visible[skill]].kind != app::SkillsRowKind::Skill)
        ++skill;
    ASSERT_LT(skill, window.visible.size());
    app::skills_select(window, skill);
    const std::optional<app::SkillIdentity> identity = app::skills_selected_identity(window);
    ASSERT_TRUE(identity);
    app::skill_card_open(window, *identity);
    ASSERT_TRUE(window.card);
    window.card_rows = 10;
    // Above the buttons nothing happens; "Back" closes the card.
    EXPECT_EQ(skills_window_press(window, 5, 4).variant, OUTCOME_NOTHING);
    EXPECT_EQ(skills_window_press(window, 14, 40).variant, OUTCOME_NOTHING);
    ASSERT_TRUE(window.card);
    EXPECT_EQ(skills_window_press(window, 14, 4).variant, OUTCOME_REDRAW);
    EXPECT_EQ(window.card_button, 1);
    EXPECT_FALSE(window.card);
}

TEST(ModalMousePress, OnlyAnOpenWindowTakesThePress)
{
    app::AppCtx ctx;
    app::AppState& state = *ctx.state;
    EXPECT_EQ(modal_mouse_press(state, 1, 4).variant, OUTCOME_NOT_HANDLED);
    state.books_window.open = true;
    EXPECT_EQ(modal_mouse_press(state, 1, 4).variant, OUTCOME_NOTHING);
}

} // namespace
} // namespace quarnel::keys
