// The todo window's drawing: the too-small line, the empty list, a step row with its mark, number
// and waits, the field that keeps the cursor in view, and the first shown byte of a long field.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app_state.h"
#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "agent/run/todo_clock.h"
#include "app/stream_state.h"
#include "screen/todo_window.h"
#include "tests/screen/window_test_util.h"
#include "app/todo_window_state.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

std::vector<std::string> todo_shown(app::AppState& state, uint16_t width, uint16_t rows, WindowDrawn* out = nullptr)
{
    render::FrameLines lines;
    const WindowDrawn drawn = todo_window_draw(state, box_plain_roles(), {width, rows, true}, lines);
    EXPECT_TRUE(drawn.drawn);
    if (out)
        *out = drawn;
    return window_show(lines, width, rows).rows;
}

TEST(TodoWindowDraw, TooSmallThenEmpty)
{
    app::AppState state;
    state.todo_window->open = true;
    // Forty rows are plenty, so the width of 29 alone brings the too-small line. Comparing the
    // whole vector proves that no other row is drawn with it.
    EXPECT_EQ(todo_shown(state, 29, 40), (std::vector<std::string>{"todo: make the window larger\u2026"}));
    const std::vector<std::string> shown = todo_shown(state, 60, 20);
    // A fatal check on the size ends the test before an index could run past the rows that came
    // back.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_NE(shown[0].find("the steps of the task"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("no steps yet \u00B7 Ctrl+N adds one"), std::string::npos) << shown[1];
}

TEST(TodoWindowDraw, AStepRowShowsItsMarkNumberAndWaits)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{0, "write the parser"}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{1, "test the parser"}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{2, "ship the parser"}));
    // The first number is a position, the ones in braces are step ids: the step at position 1,
    // shown as #2, waits for #1. In the next line the step at position 2 waits for #1 and #2.
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetWaits{1, {1}}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetWaits{2, {1, 2}}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetState{0, agent::TodoState::Done}));
    state.todo_window->open = true;
    const std::vector<std::string> shown = todo_shown(state, 80, 20);
    ASSERT_GE(shown.size(), 4u);
    // One step of three is done, and the title row counts them.
    EXPECT_NE(shown[0].find("1/3"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("\u203A \u25CF #1 write the parser"), std::string::npos) << shown[1];
    // A done step no longer holds anyone back: the second is ready and names no wait.
    EXPECT_NE(shown[2].find("\u25CB #2 test the parser"), std::string::npos) << shown[2];
    EXPECT_EQ(shown[2].find("after"), std::string::npos) << shown[2];
    // The step was given #1 and #2 to wait for. #1 is done, so only #2 is named.
    EXPECT_NE(shown[3].find("\u25CC #3 ship the parser  after #2"), std::string::npos) << shown[3];
}

// A window drawn with room for one step keeps the selected second one in view; drawn again with
// room for both, it shows both from the first, not the second above an empty row.
TEST(TodoWindowDraw, RoomThatGrowsShowsTheStepsAboveTheSelectedOne)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{0, "write the parser"}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{1, "test the parser"}));
    state.todo_window->open = true;
    state.todo_window->selected = 1;
    // Six rows leave one for the list, as seven leave two in the usage test below. To show the
    // selected step the draw has to scroll past the first one, and that scroll position stays in
    // the state.
    const std::vector<std::string> tight = todo_shown(state, 80, 6);
    ASSERT_GE(tight.size(), 2u);
    EXPECT_NE(tight[1].find("\u203A \u25CB #2 test the parser"), std::string::npos) << tight[1];
    // The same state is drawn again on purpose: a fresh one would start at the top and could not
    // show that the old scroll position is pulled back once there is room.
    const std::vector<std::string> roomy = todo_shown(state, 80, 20);
    ASSERT_GE(roomy.size(), 3u);
    EXPECT_NE(roomy[1].find("\u25CB #1 write the parser"), std::string::npos) << roomy[1];
    EXPECT_NE(roomy[2].find("\u203A \u25CB #2 test the parser"), std::string::npos) << roomy[2];
}

// The removal question stands in the footer with the step's words and its two choices, the one
// that keeps the step selected until the person moves to remove.
TEST(TodoWindowDraw, TheRemovalQuestionNamesTheStepAndItsChoices)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{0, "write the parser"}));
    state.todo_window->open = true;
    // The question is put into the state directly, with the word to ask and the key Ctrl+X, so the
    // test depends on the drawing alone and not on key handling.
    state.todo_window->question = app::ConfirmRecord{"remove", console::KeyEvent{console::KeyCode::character(U'x'), console::MOD_CTRL}};
    const std::vector<std::string> shown = todo_shown(state, 100, 20);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_NE(shown[3].find("remove \u00ABwrite the parser\u00BB?  [ remove ]  [ cancel ]  \u2190/\u2192 choose"),
              std::string::npos)
        << shown[3];
    // The question takes the place of the key hints in the footer; both together would offer keys
    // that mean something else while it is open.
    EXPECT_EQ(shown[3].find("Space done"), std::string::npos) << shown[3];
}

// Three steps, the second in progress with what its turns used, and the window open on it.
void todo_with_usage(app::AppState& state, const ai::Usage& usage)
{
    // The ASSERTs below return from this helper only, not from the test that called it, and they
    // need it to return void.
    state.todo_list = std::make_shared<agent::TodoList>();
    // The current size of the list is the position after its last step, so the three inserts go to
    // 0, 1 and 2 and keep the order of the words.
    for (const char* words : {"write the parser", "test the parser", "ship the parser"})
        ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{agent::todo_list_snapshot(*state.todo_list).size(), words}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetState{1, agent::TodoState::Doing}));
    agent::todo_add_turn_usage(*state.todo_list, usage);
    state.todo_window->open = true;
    state.todo_window->selected = 1;
}

// The selected step's usage stands on a line of its own right under it: the tokens, and the cost
// when something prices it.
TEST(TodoWindowDraw, TheSelectedStepsUsageStandsUnderIt)
{
    ai::Usage tokens;
    tokens.input = 12345;
    tokens.output = 420;
    ai::Usage recorded = tokens;
    // Money is counted in units of which 10^12 make a dollar, so 50'000'000'000 is five cents.
    recorded.cost = 50'000'000'000; // $0.05
    ai::Usage billed = recorded;
    billed.billed = 200'000'000'000; // $0.20
    // Prices use the same unit for one token: 1'000'000 units times a million tokens is 10^12, a
    // dollar. For the tokens above that gives 12345 * 1'000'000 + 420 * 5'000'000 =
    // 14'445'000'000, about $0.014. It is shown as ~$0.01 alone and as ~$0.06 with the carried
    // $0.05.
    const accounts::CatalogPrices price{1'000'000, 5'000'000, 0}; // $1 and $5 a million tokens
    const struct {
        const char* what;
        ai::Usage usage;
        // Tells whether a price row for the current model is put into the state; without one only
        // a cost carried in the usage can be shown.
        bool priced;
        std::string line;
    } cases[] = {
        {"no cost known", tokens, false, "input 12.3k \u00B7 answer 420 "},
        {"the cost carried with it", recorded, false, "input 12.3k \u00B7 answer 420 \u00B7 ~$0.05"},
        {"the price of its tokens plus that cost", recorded, true, "input 12.3k \u00B7 answer 420 \u00B7 ~$0.06"},
        {"the provider's bill wins", billed, true, "input 12.3k \u00B7 answer 420 \u00B7 ~$0.20"},
        {"a price and nothing carried", tokens, true, "input 12.3k \u00B7 answer 420 \u00B7 ~$0.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app::AppState state;
        todo_with_usage(state, c.usage);
        state.current_model = "test-model";
        state.current_account = "openai";
        // The row names the same model and account as the state above, so that the price applies
        // to this step.
        if (c.priced)
            state.stream->cost.price_rows.push_back({.model = "test-model", .account = "openai", .price = price});
        const std::vector<std::string> shown = todo_shown(state, 80, 20);
        ASSERT_GE(shown.size(), 6u);
        EXPECT_NE(shown[2].find("\u203A \u25D0 #2 test the parser"), std::string::npos) << shown[2];
        // Indented past the marker, the mark and the number.
        EXPECT_NE(shown[3].find("\u2502        " + c.line), std::string::npos) << shown[3];
        EXPECT_NE(shown[4].find("#3 ship the parser"), std::string::npos) << shown[4];
        // The usage line is the one extra row. The page counts it with the three steps, which
        // makes 4.
        EXPECT_EQ(state.todo_window->extra, 1u);
        EXPECT_EQ(state.todo_window->page, 4u);
    }
}

TEST(TodoWindowDraw, TheUsageLineGoesWithTheSelectionAndTheBrowsing)
{
    ai::Usage tokens;
    tokens.input = 900;
    tokens.output = 12;
    app::AppState state;
    todo_with_usage(state, tokens);
    // Searches the whole drawing instead of one row, so that the checks for absence hold wherever
    // the line might turn up.
    const auto usage_shown = [&](const std::vector<std::string>& shown) {
        return std::any_of(shown.begin(), shown.end(),
                           [](const std::string& line) { return line.find("input 900") != std::string::npos; });
    };
    EXPECT_TRUE(usage_shown(todo_shown(state, 80, 20)));
    // Another step selected: it has no usage, and no line stands under it.
    state.todo_window->selected = 0;
    EXPECT_FALSE(usage_shown(todo_shown(state, 80, 20)));
    EXPECT_EQ(state.todo_window->extra, 0u);
    // Without the usage line the page falls back to the three steps.
    EXPECT_EQ(state.todo_window->page, 3u);
    // Its words being edited: the field stands in its row and no usage line under it.
    state.todo_window->selected = 1;
    state.todo_window->mode = app::TodoWindowMode::Edit;
    // Edit mode needs the position of the edited step, the words in the field and the cursor, here
    // a byte offset just past the last character.
    state.todo_window->edit_index = 1;
    state.todo_window->edit = "test the parser";
    state.todo_window->cursor = state.todo_window->edit.size();
    EXPECT_FALSE(usage_shown(todo_shown(state, 80, 20)));
    EXPECT_EQ(state.todo_window->extra, 0u);
    // Room for two rows: the selected step and its usage line, the others out of sight.
    state.todo_window->mode = app::TodoWindowMode::Browse;
    // Starting from the top, #1 and #2 would fill both rows and push the usage line out. The draw
    // must therefore move top to 1, so that the selected step and its extra row fit together.
    state.todo_window->top = 0;
    const std::vector<std::string> tight = todo_shown(state, 80, 7);
    ASSERT_GE(tight.size(), 3u);
    EXPECT_NE(tight[1].find("#2 test the parser"), std::string::npos) << tight[1];
    EXPECT_NE(tight[2].find("input 900 \u00B7 answer 12"), std::string::npos) << tight[2];
    EXPECT_EQ(state.todo_window->top, 1u);
    EXPECT_EQ(state.todo_window->page, 2u);
}

// Makes a step with just the fields that the waits and the opening row depend on; words and usage
// stay at their defaults.
agent::TodoStep todo_step(uint32_t id, agent::TodoState state, std::vector<uint32_t> after = {})
{
    agent::TodoStep step;
    step.id = id;
    step.state = state;
    step.after = std::move(after);
    return step;
}

TEST(TodoWaitsText, NamesTheUnfinishedStepsItWaitsForAtMostThree)
{
    using agent::TodoState;
    std::vector<agent::TodoStep> steps = {todo_step(3, TodoState::Done), todo_step(4, TodoState::Todo),
                                          todo_step(5, TodoState::Blocked), todo_step(6, TodoState::Doing),
                                          todo_step(7, TodoState::Todo), todo_step(8, TodoState::Todo)};
    // Three ids are written out and the rest becomes a number: five unfinished ones give #4,#5,#6
    // and +2, exactly three give no plus. The ids keep the order of the step's own list, so {8, 4}
    // stays #8,#4.
    const struct {
        const char* what;
        agent::TodoStep step;
        std::string waits;
    } cases[] = {
        {"five unfinished", todo_step(9, TodoState::Todo, {4, 5, 6, 7, 8}), "#4,#5,#6+2"},
        {"a done one is left out", todo_step(9, TodoState::Todo, {3, 4}), "#4"},
        {"an id not in the list is left out", todo_step(9, TodoState::Todo, {42}), ""},
        {"the order of its own list", todo_step(9, TodoState::Doing, {8, 4}), "#8,#4"},
        {"exactly three", todo_step(9, TodoState::Blocked, {4, 5, 6}), "#4,#5,#6"},
        {"a done step waits for nothing", todo_step(9, TodoState::Done, {4}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(todo_waits_text(c.step, steps), c.waits) << c.what;
}

TEST(TodoOpenRow, InProgressThenReadyThenNotDone)
{
    using agent::TodoState;
    // The rows are positions from 0, not ids. With two steps in progress the upper one wins. A
    // blocked step is not ready, but it can be the first not done. Row 0 is the answer both when
    // everything is done and when there are no steps, so the caller cannot tell these apart by the
    // result.
    const struct {
        const char* what;
        std::vector<agent::TodoStep> steps;
        size_t row;
    } cases[] = {
        {"done, ready, waiting: the ready one",
         {todo_step(1, TodoState::Done), todo_step(2, TodoState::Todo, {1}), todo_step(3, TodoState::Todo, {2})},
         1},
        {"one in progress comes first",
         {todo_step(1, TodoState::Todo), todo_step(2, TodoState::Doing), todo_step(3, TodoState::Doing)},
         1},
        {"a step after a missing id is ready", {todo_step(1, TodoState::Blocked), todo_step(2, TodoState::Todo, {9})}, 1},
        {"nothing ready: the first not done",
         {todo_step(1, TodoState::Done), todo_step(2, TodoState::Blocked), todo_step(3, TodoState::Todo, {2})},
         1},
        {"all done", {todo_step(1, TodoState::Done), todo_step(2, TodoState::Done)}, 0},
        {"no steps", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(todo_open_row(c.steps), c.row) << c.what;
}

TEST(TodoWindowDraw, ALongFieldShowsItsEndWithTheCursor)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    state.todo_window->open = true;
    state.todo_window->mode = app::TodoWindowMode::New;
    // The 103 characters are far wider than the window of 40, and the cursor behind the last one
    // forces the start of the text out of view.
    state.todo_window->edit = std::string(100, 'x') + "END";
    state.todo_window->cursor = state.todo_window->edit.size();
    WindowDrawn drawn;
    const std::vector<std::string> shown = todo_shown(state, 40, 20, &drawn);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_NE(shown[1].find("xEND"), std::string::npos) << shown[1];
    // The cursor is optional and must be checked before it is read. Its first number is the row,
    // the same one in which the field was found.
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, 1u);
}

// The words of the step being added start in the column of the other steps' words.
TEST(TodoWindowDraw, TheNewStepsWordsLineUpWithTheSteps)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{0, "write the parser"}));
    app::TodoWindow& window = *state.todo_window;
    window.open = true;
    window.mode = app::TodoWindowMode::New;
    // Position 1 is the place after the only step, so the field is drawn as the row below it.
    window.edit_index = 1;
    window.selected = 1;
    window.edit = "test it";
    window.cursor = window.edit.size();
    const std::vector<std::string> shown = todo_shown(state, 60, 20);
    ASSERT_GE(shown.size(), 3u);
    const auto column = [](const std::string& line, std::string_view text) {
        const size_t at = line.find(text);
        EXPECT_NE(at, std::string::npos) << line;
        size_t cells = 0;
        // When the text is not found, at is the largest size_t; the min keeps the loop inside the
        // line after the failed check above.
        for (size_t i = 0; i < std::min(at, line.size()); ++i)
            cells += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return cells;
    };
    EXPECT_EQ(column(shown[2], "test it"), column(shown[1], "write the parser")) << shown[1] << "\n" << shown[2];
}

TEST(TextViewStart, TheShownPartKeepsTheCursorInside)
{
    // The arguments are the text, the cursor as a byte offset and the width in cells; the result
    // is a byte offset too. A cursor at 6 with three cells gives 3, so the text before it just
    // fills the width, while a cursor that fits from the start leaves the view at 0.
    EXPECT_EQ(text_view_start("abcdef", 0, 3), 0u);
    EXPECT_EQ(text_view_start("abcdef", 6, 3), 3u);
    EXPECT_EQ(text_view_start("abcdef", 2, 3), 0u);
    // Wide characters count two cells: two of them fill a width of four.
    EXPECT_EQ(text_view_start("\u4E00\u4E8C\u4E09", 9, 4), 3u);
}

} // namespace
} // namespace quarnel::screen
