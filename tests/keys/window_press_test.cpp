// Mouse presses on the windows: which line is which row or button in the books and skills windows,
// a heading folding under the press, "Apply selected" and the card's buttons measured by their
// labels; the rows of the todo, jobs, memory and schedule windows, the Linear board and the
// repository window under their lines; the palette's second press running its row; presses on a
// window's other lines taken without doing anything, and a sheet over the windows keeping them.
#include "app/app_ctx.h"
#include "keys/window_press.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/planning/todo_list.h"
#include "app/books_window.h"
#include "app/skills_window.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/palette_state.h"
#include "app/todo_window_state.h"
#include "session/app_event.h"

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
    state.books_window->open = true;
    EXPECT_EQ(modal_mouse_press(state, 1, 4).variant, OUTCOME_NOTHING);
}

// Each list window: its rows start at a fixed line and follow its scroll; a press on a row selects
// it, a press on the top border or a line past the page changes nothing, and a sheet drawn over
// the window keeps the press from it.
TEST(ModalMousePress, AListWindowsRowUnderThePressIsSelected)
{
    struct Case {
        const char* window;
        uint64_t first; // the line of the first row shown
        std::function<void(app::AppState&)> open;
        std::function<size_t(const app::AppState&)> selected;
    };
    const auto todo_steps = [](app::AppState& state) {
        state.todo_list = std::make_shared<agent::TodoList>();
        std::vector<agent::TodoStep> steps(6);
        for (uint32_t i = 0; i < 6; ++i) {
            steps[i].id = i + 1;
            steps[i].text = "step " + std::to_string(i + 1);
        }
        agent::todo_list_install(*state.todo_list, std::move(steps));
    };
    const Case cases[] = {
        {"todo", 1,
         [&](app::AppState& state) {
             todo_steps(state);
             *state.todo_window = {.open = true, .selected = 2, .top = 2, .page = 3};
         },
         [](const app::AppState& state) { return state.todo_window->selected; }},
        {"jobs", 1,
         [](app::AppState& state) {
             state.jobs_window->open = true;
             state.jobs_window->jobs.resize(6);
             state.jobs_window->selected = 2;
             state.jobs_window->first_visible = 2;
             state.jobs_window->visible_rows = 3;
         },
         [](const app::AppState& state) { return state.jobs_window->selected; }},
        {"memory", 1,
         [](app::AppState& state) {
             state.memory_window->open = true;
             state.memory_window->rows.resize(6);
             state.memory_window->visible = {0, 1, 2, 3, 4, 5};
             state.memory_window->selected = 2;
             state.memory_window->top = 2;
             state.memory_window->page = 3;
         },
         [](const app::AppState& state) { return state.memory_window->selected; }},
        {"schedule", 1,
         [](app::AppState& state) {
             state.schedule_window->open = true;
             state.schedule_window->entries.resize(6);
             state.schedule_window->selected = 2;
             state.schedule_window->first_visible = 2;
             state.schedule_window->visible_rows = 3;
         },
         [](const app::AppState& state) { return state.schedule_window->selected; }},
        {"linear", 2,
         [](app::AppState& state) {
             app::LinearBoard& board = *state.linear_board;
             board.open = true;
             board.rows.resize(6);
             board.filtered = {0, 1, 2, 3, 4, 5};
             board.selected = 2;
             board.scroll = 2;
             board.page = 3;
         },
         [](const app::AppState& state) { return state.linear_board->selected; }},
        {"git", 1,
         [](app::AppState& state) {
             app::GitWindow& git = *state.git_window;
             git.mode = app::GitWindowMode::Status;
             for (int i = 0; i < 6; ++i)
                 git.rows.push_back(app::GitRow{"f" + std::to_string(i), app::GitRowKind::File, 0, "f"});
             git.selection = 2;
             git.scroll = 2;
             git.page = 3;
         },
         [](const app::AppState& state) { return state.git_window->selection; }},
    };
    for (const Case& c : cases) {
        // Rows 2 to 4 are shown: the last line of the page is row 4, the line after it no row.
        const struct {
            uint64_t line;
            uint8_t variant;
            size_t selected;
        } presses[] = {{c.first + 2, OUTCOME_REDRAW, 4}, {c.first, OUTCOME_REDRAW, 2},
                       {0, OUTCOME_NOTHING, 2},         {c.first + 3, OUTCOME_NOTHING, 2},
                       {c.first + 40, OUTCOME_NOTHING, 2}};
        for (const auto& press : presses) {
            app::AppCtx ctx;
            app::AppState& state = *ctx.state;
            c.open(state);
            EXPECT_EQ(modal_mouse_press(state, press.line, 4).variant, press.variant) << c.window << " " << press.line;
            EXPECT_EQ(c.selected(state), press.selected) << c.window << " " << press.line;
        }
        // The middle row, then the same press under a sheet drawn over the window.
        app::AppCtx ctx;
        app::AppState& state = *ctx.state;
        c.open(state);
        EXPECT_EQ(modal_mouse_press(state, c.first + 1, 4).variant, OUTCOME_REDRAW) << c.window;
        EXPECT_EQ(c.selected(state), 3u) << c.window;
        state.sheet_view.open = true;
        EXPECT_EQ(modal_mouse_press(state, c.first, 4).variant, OUTCOME_NOT_HANDLED) << c.window;
        EXPECT_EQ(c.selected(state), 3u) << c.window;
    }
}

// What a press must not disturb: a removal or deletion question named the step it asks about, the
// memory window showing one fact whole has no rows, the Linear board's form or preview keeps its
// rows still, and the repository window's headings cannot be selected.
TEST(ModalMousePress, QuestionsFormsAndHeadingsAreNotPressedThrough)
{
    app::TodoWindow todo{.open = true, .question = app::ConfirmRecord{"remove"}, .selected = 0, .top = 0, .page = 4};
    EXPECT_EQ(todo_window_press(todo, 3, 3).variant, OUTCOME_REDRAW);
    EXPECT_EQ(todo.selected, 2u);
    EXPECT_FALSE(todo.question);
    EXPECT_EQ(todo_window_press(todo, 3, 4).variant, OUTCOME_NOTHING) << "no fourth step";
    todo.mode = app::TodoWindowMode::New;
    EXPECT_EQ(todo_window_press(todo, 3, 4).variant, OUTCOME_REDRAW) << "the new step's row";

    // The selected step's usage line: a press on it does nothing, and the rows below it are one
    // line lower.
    app::TodoWindow usage{.open = true, .selected = 0, .top = 0, .page = 4, .extra = 1};
    EXPECT_EQ(todo_window_press(usage, 3, 2).variant, OUTCOME_NOTHING) << "the usage line";
    EXPECT_EQ(usage.selected, 0u);
    EXPECT_EQ(todo_window_press(usage, 3, 4).variant, OUTCOME_REDRAW);
    EXPECT_EQ(usage.selected, 2u) << "the third step, under the usage line";
    usage.extra = 1; // the step the press selected shows its usage too
    EXPECT_EQ(todo_window_press(usage, 3, 5).variant, OUTCOME_NOTHING) << "the separator below the rows";
    EXPECT_EQ(todo_window_press(usage, 3, 2).variant, OUTCOME_REDRAW);
    EXPECT_EQ(usage.selected, 1u) << "above the selected step the rows are where they were";

    app::MemoryWindow memory;
    memory.open = true;
    memory.rows.resize(3);
    memory.visible = {0, 1, 2};
    memory.page = 3;
    memory.question = app::MemoryDeleteQuestion{};
    memory.form = app::FactForm{};
    EXPECT_EQ(memory_window_press(memory, 2).variant, OUTCOME_NOTHING) << "the form is drawn in the list's place";
    EXPECT_EQ(memory.selected, 0u);
    EXPECT_TRUE(memory.question);
    memory.form.reset();
    EXPECT_EQ(memory_window_press(memory, 2).variant, OUTCOME_REDRAW);
    EXPECT_EQ(memory.selected, 1u);
    EXPECT_FALSE(memory.question);

    app::ScheduleWindowState schedule;
    schedule.open = true;
    schedule.entries.resize(3);
    schedule.visible_rows = 3;
    schedule.delete_armed = true;
    schedule.delete_row = 1;
    schedule_window_press(schedule, 2);
    EXPECT_TRUE(schedule.delete_armed) << "the row it was armed on";
    schedule_window_press(schedule, 3);
    EXPECT_FALSE(schedule.delete_armed);
    EXPECT_EQ(schedule.selected, 2u);

    app::LinearBoard board;
    board.open = true;
    board.rows.resize(3);
    board.filtered = {0, 1, 2};
    board.page = 3;
    for (const bool preview : {true, false}) {
        board.preview = preview;
        board.input = preview ? app::LinearBoardInput::None : app::LinearBoardInput::Comment;
        EXPECT_EQ(linear_board_press(board, 3).variant, OUTCOME_NOTHING) << preview;
        EXPECT_EQ(board.selected, 0u) << preview;
    }

    app::GitWindow git;
    git.mode = app::GitWindowMode::Status;
    git.rows = {app::GitRow{"Changes", app::GitRowKind::Plain, 1}, app::GitRow{"a.txt", app::GitRowKind::File, 0, "a.txt"}};
    git.selection = 1;
    git.page = 2;
    EXPECT_EQ(git_window_press(git, 1).variant, OUTCOME_NOTHING);
    EXPECT_EQ(git.selection, 1u);
}

// The palette's rows start under its filter line; the first press selects a row, a press on the
// selected row runs it as Enter would.
TEST(ModalMousePress, ThePalettesSelectedRowRunsOnItsSecondPress)
{
    app::AppCtx ctx;
    app::AppState& state = *ctx.state;
    app::PaletteState& palette = *state.palette;
    palette.open = true;
    palette.items = {{"/help", "keys", "", app::PALETTE_TYPE_COMMAND}, {"/memory", "facts", "", app::PALETTE_TYPE_COMMAND}};
    palette.filtered = {0, 1};
    palette.visible = 2;
    EXPECT_EQ(modal_mouse_press(state, 2, 4).variant, OUTCOME_NOTHING) << "the separator under the filter";
    EXPECT_EQ(modal_mouse_press(state, 4, 4).variant, OUTCOME_REDRAW);
    EXPECT_EQ(palette.selected, 1u);
    EXPECT_TRUE(palette.open);
    EXPECT_EQ(modal_mouse_press(state, 4, 4).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(palette.open);
    EXPECT_EQ(state.input.text, "/memory ");
}

} // namespace
} // namespace quarnel::keys
