// The todo window's keys over a real shared list: adding at the selection, editing, waits read
// from the field, the list's refusals in the footer, the removal question, and the field's limits.
#include <gtest/gtest.h>

#include <memory>

#include "app/app_state.h"
#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "keys/commands/todo_command.h"
#include "keys/todo_window_keys.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

struct TodoWindowKeys : ::testing::Test {
    app::AppState state;

    void SetUp() override
    {
        state.todo_list = std::make_shared<agent::TodoList>();
        todo_window_open(state);
    }
    uint8_t press(KeyEvent key) { return todo_window_key(state, key).variant; }
    uint8_t plain(KeyTag tag) { return press({KeyCode::plain(tag), console::MOD_NONE}); }
    uint8_t ctrl(char32_t c) { return press({KeyCode::character(c), console::MOD_CTRL}); }
    // Sends one key per byte, so the text must be ASCII: a multi-byte letter would arrive as
    // several wrong characters.
    void type(std::string_view text)
    {
        for (const char c : text)
            press({KeyCode::character(char32_t(c)), console::MOD_NONE});
    }
    // Returns the outcome of the closing Enter only, which is where the list accepts or refuses
    // the words.
    uint8_t add(std::string_view words)
    {
        ctrl(U'n');
        type(words);
        return plain(KeyTag::Enter);
    }
    // A new snapshot is taken on each call, so a check after a key sees the list as that key left
    // it.
    std::vector<agent::TodoStep> steps() { return agent::todo_list_snapshot(*state.todo_list); }
};

TEST_F(TodoWindowKeys, ANewStepGoesAfterTheSelectionAndEscReturnsToIt)
{
    EXPECT_EQ(add("one"), OUTCOME_TODO_CHANGED);
    EXPECT_EQ(add("two"), OUTCOME_TODO_CHANGED);
    ASSERT_EQ(steps().size(), 2u);
    EXPECT_EQ(steps()[1].text, "two");
    EXPECT_EQ(state.todo_window->selected, 1u);
    // Ctrl+N on the last step, then Esc: nothing added, the selection back on that step.
    ctrl(U'n');
    // With two steps at 0 and 1, the new one is edited at index 2, one past the end, until Enter
    // puts it in the list.
    EXPECT_EQ(state.todo_window->edit_index, 2u);
    type("three");
    EXPECT_EQ(plain(KeyTag::Esc), OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->selected, 1u);
    EXPECT_EQ(steps().size(), 2u);
    EXPECT_TRUE(state.todo_window->open);
}

// A new step the list refuses leaves the selection on the place it would have taken, the last
// step at most; Esc instead goes back to the step the person stood on.
TEST_F(TodoWindowKeys, ARefusedNewStepLeavesTheSelectionWhereItWouldHaveStood)
{
    for (const char* words : {"a", "b", "c"})
        add(words);
    state.todo_window->selected = 0;
    EXPECT_EQ(add(""), OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->message, "a step needs words");
    // A step added after row 0 would have taken row 1, so the refusal leaves the selection there.
    // From row 2 the place would be 3, past the end, and it is held at 2.
    EXPECT_EQ(state.todo_window->selected, 1u);
    EXPECT_EQ(steps().size(), 3u);
    state.todo_window->selected = 2;
    EXPECT_EQ(add(""), OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->selected, 2u) << "at the end the last step";
    state.todo_window->selected = 0;
    ctrl(U'n');
    plain(KeyTag::Esc);
    EXPECT_EQ(state.todo_window->selected, 0u);
}

TEST_F(TodoWindowKeys, EnterOnAnUnchangedStepSendsNothing)
{
    add("one");
    // The first Enter opens the selected step for editing and the second closes it unchanged. The
    // third opens it again, and Ctrl+U empties the field so that the typed word replaces the old
    // text.
    plain(KeyTag::Enter);
    EXPECT_EQ(state.todo_window->mode, app::TodoWindowMode::Edit);
    EXPECT_EQ(plain(KeyTag::Enter), OUTCOME_REDRAW);
    plain(KeyTag::Enter);
    ctrl(U'u');
    type("uno");
    EXPECT_EQ(plain(KeyTag::Enter), OUTCOME_TODO_CHANGED);
    EXPECT_EQ(steps()[0].text, "uno");
}

TEST_F(TodoWindowKeys, TheAfterFieldReadsEveryRunOfDigits)
{
    for (const char* words : {"a", "b", "c"})
        add(words);
    // The numbers typed count steps from 1, while the list is indexed from 0: "1 2" typed on the
    // step at index 2 makes it wait for the two steps before it. Text without digits clears the
    // waits.
    const struct {
        const char* typed;
        std::vector<uint32_t> waits;
    } cases[] = {{"1 2", {1, 2}}, {"2", {2}}, {"1, 2", {1, 2}}, {"none", {}}, {"", {}}};
    for (const auto& c : cases) {
        state.todo_window->selected = 2;
        press({KeyCode::character(U'a'), console::MOD_NONE});
        ASSERT_EQ(state.todo_window->mode, app::TodoWindowMode::After);
        // The cases share one list, so the field may open with the waits of the case before; it is
        // emptied before typing.
        ctrl(U'u');
        type(c.typed);
        plain(KeyTag::Enter);
        EXPECT_EQ(steps()[2].after, c.waits) << c.typed;
    }
}

TEST_F(TodoWindowKeys, SpaceAndRightToggleDoneAndDoing)
{
    add("one");
    press({KeyCode::character(U' '), console::MOD_NONE});
    EXPECT_EQ(steps()[0].state, agent::TodoState::Done);
    press({KeyCode::character(U' '), console::MOD_NONE});
    EXPECT_EQ(steps()[0].state, agent::TodoState::Todo);
    plain(KeyTag::Right);
    EXPECT_EQ(steps()[0].state, agent::TodoState::Doing);
    plain(KeyTag::Right);
    EXPECT_EQ(steps()[0].state, agent::TodoState::Todo);
}

TEST_F(TodoWindowKeys, TheListsRefusalStaysInTheFooterUntilTheNextKey)
{
    // Fills the list to its limit of 50; the assertion stops at the first refusal, as the next
    // check needs a full list.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(add("step " + std::to_string(i)), OUTCOME_TODO_CHANGED) << i;
    EXPECT_EQ(add("one too many"), OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->message, "50 steps at most");
    EXPECT_EQ(steps().size(), 50u);
    plain(KeyTag::Up);
    EXPECT_TRUE(state.todo_window->message.empty());
}

TEST_F(TodoWindowKeys, RemovalAsksFirstAndMovesKeepTheFirstStepSelected)
{
    add("one");
    add("two");
    state.todo_window->selected = 0;
    // The first step can't move higher, so nothing changes in the list. Ctrl+Down then swaps it
    // with the second, and the selection follows it to row 1.
    EXPECT_EQ(press({KeyCode::plain(KeyTag::Up), console::MOD_CTRL}), OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->selected, 0u);
    EXPECT_EQ(press({KeyCode::plain(KeyTag::Down), console::MOD_CTRL}), OUTCOME_TODO_CHANGED);
    EXPECT_EQ(steps()[1].text, "one");
    EXPECT_EQ(state.todo_window->selected, 1u);

    ctrl(U'x');
    ASSERT_TRUE(state.todo_window->question);
    EXPECT_EQ(state.todo_window->question->label, "remove");
    EXPECT_EQ(state.todo_window->question->selected, 0) << "the question starts on keeping the step";
    plain(KeyTag::Esc); // keeps the step; the window stays
    EXPECT_FALSE(state.todo_window->question);
    EXPECT_EQ(steps().size(), 2u);
    EXPECT_TRUE(state.todo_window->open);
    // Esc closed the first question, so it is asked again; the second Ctrl+X answers it and
    // removes "one", now at row 1.
    ctrl(U'x');
    EXPECT_EQ(ctrl(U'x'), OUTCOME_TODO_CHANGED);
    ASSERT_EQ(steps().size(), 1u);
    EXPECT_EQ(steps()[0].text, "two");
}

// The removal question is answered as every yes/no question is: Tab, Left and Right move between
// remove and keep and leave it open; Enter takes the choice shown; Ctrl+X, y and Y remove; any
// other key keeps the step.
TEST_F(TodoWindowKeys, TheRemovalQuestionTakesTheChoiceKeys)
{
    const KeyEvent enter{KeyCode::plain(KeyTag::Enter), console::MOD_NONE};
    const KeyEvent left{KeyCode::plain(KeyTag::Left), console::MOD_NONE};
    const KeyEvent right{KeyCode::plain(KeyTag::Right), console::MOD_NONE};
    const KeyEvent tab{KeyCode::plain(KeyTag::Tab), console::MOD_NONE};
    const KeyEvent esc{KeyCode::plain(KeyTag::Esc), console::MOD_NONE};
    const KeyEvent ctrl_x{KeyCode::character(U'x'), console::MOD_CTRL};
    const KeyEvent y{KeyCode::character(U'y'), console::MOD_NONE};
    const KeyEvent shift_y{KeyCode::character(U'Y'), console::MOD_SHIFT};
    const KeyEvent n{KeyCode::character(U'n'), console::MOD_NONE};
    // The last key of an answer settles the question and those before it only move the choice.
    // There are two choices and it starts on keep, so Left, Right or Tab once lands on remove, and
    // Left twice is back on keep.
    const struct {
        const char* what;
        std::vector<KeyEvent> answer;
        bool removed;
    } cases[] = {
        {"Enter keeps", {enter}, false},
        {"Left then Enter removes", {left, enter}, true},
        {"Right then Enter removes", {right, enter}, true},
        {"Tab then Enter removes", {tab, enter}, true},
        {"Left twice then Enter keeps", {left, left, enter}, false},
        {"Ctrl+X removes", {ctrl_x}, true},
        {"y removes", {y}, true},
        {"Y removes", {shift_y}, true},
        {"n keeps", {n}, false},
        {"Esc keeps", {esc}, false},
        {"Left then Esc keeps", {left, esc}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases remove a step, so each gets a new list and a newly opened window.
        state.todo_list = std::make_shared<agent::TodoList>();
        todo_window_open(state);
        add("one");
        add("two");
        state.todo_window->selected = 0;
        ctrl(U'x');
        // Written as i + 1 so that the bound doesn't subtract from an unsigned size; a one-key
        // answer skips the loop. An answer needs at least one key, because back() is read below.
        for (size_t i = 0; i + 1 < c.answer.size(); ++i) {
            EXPECT_EQ(press(c.answer[i]), OUTCOME_REDRAW);
            EXPECT_TRUE(state.todo_window->question) << "a choice key leaves the question open";
        }
        EXPECT_EQ(press(c.answer.back()), c.removed ? OUTCOME_TODO_CHANGED : OUTCOME_REDRAW);
        EXPECT_FALSE(state.todo_window->question);
        ASSERT_EQ(steps().size(), c.removed ? 1u : 2u);
        EXPECT_EQ(steps()[0].text, c.removed ? "two" : "one");
        EXPECT_TRUE(state.todo_window->open);
    }
}

// The usage line under the selected step takes one of the rows the drawing left: moving down
// scrolls one step sooner.
TEST_F(TodoWindowKeys, TheUsageLineTakesARowFromTheView)
{
    for (const char* words : {"a", "b", "c", "d"})
        add(words);
    app::TodoWindow& window = *state.todo_window;
    // Nothing is drawn here, so the view's sizes are set by hand. Three rows less one extra show
    // two steps: row 1 still fits with top 0, row 2 needs top 1. With no extra, rows 1 to 3 fit
    // and top stays.
    window.selected = 0;
    window.top = 0;
    window.page = 3;
    window.extra = 1;
    plain(KeyTag::Down);
    EXPECT_EQ(window.top, 0u);
    plain(KeyTag::Down);
    EXPECT_EQ(window.selected, 2u);
    EXPECT_EQ(window.top, 1u) << "two step rows are shown, not three";
    window.extra = 0;
    plain(KeyTag::Down);
    EXPECT_EQ(window.top, 1u) << "without the usage line three are shown";
}

TEST_F(TodoWindowKeys, UpAndDownMoveWithAnyModifierButCtrl)
{
    // Each case starts on row 1 of a, b, c. The first step's text tells moving the selection from
    // moving the step: Alt+Up and Ctrl+Up both end on row 0, but only Ctrl+Up brings "b" to the
    // front.
    const struct {
        const char* what;
        KeyEvent key;
        size_t selected;
        const char* first;
    } cases[] = {
        {"Down", {KeyCode::plain(KeyTag::Down), console::MOD_NONE}, 2, "a"},
        {"Shift+Down", {KeyCode::plain(KeyTag::Down), console::MOD_SHIFT}, 2, "a"},
        {"Alt+Up", {KeyCode::plain(KeyTag::Up), console::MOD_ALT}, 0, "a"},
        {"Ctrl+Up moves the step", {KeyCode::plain(KeyTag::Up), console::MOD_CTRL}, 0, "b"},
        {"Ctrl+Shift+Down neither", {KeyCode::plain(KeyTag::Down), console::MOD_CTRL | console::MOD_SHIFT}, 1, "a"},
        {"Shift+Home stays", {KeyCode::plain(KeyTag::Home), console::MOD_SHIFT}, 1, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.todo_list = std::make_shared<agent::TodoList>();
        // Inserting at the current size appends, and an empty result from the edit means the list
        // accepted it.
        for (const char* words : {"a", "b", "c"})
            ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{steps().size(), words}));
        todo_window_open(state, 1);
        press(c.key);
        EXPECT_EQ(state.todo_window->selected, c.selected);
        EXPECT_EQ(steps()[0].text, c.first);
    }
}

TEST_F(TodoWindowKeys, OpeningLandsOnTheReadyStepOrTheGivenRow)
{
    for (const char* words : {"a", "b", "c"})
        add(words);
    // The first step is done, so the second, which waits for step 1, is ready. The third waits for
    // step 2, which isn't done. Opening without a row therefore selects index 1.
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetState{0, agent::TodoState::Done}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetWaits{1, {1}}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetWaits{2, {2}}));
    state.todo_window->open = false;
    state.sheet_view.open = true;
    todo_window_open(state);
    EXPECT_TRUE(state.todo_window->open);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.todo_window->selected, 1u);
    EXPECT_EQ(state.todo_window->mode, app::TodoWindowMode::Browse);
    todo_window_open(state, 2);
    EXPECT_EQ(state.todo_window->selected, 2u);
    // A row past the end is held at the last step, index 2.
    todo_window_open(state, 7);
    EXPECT_EQ(state.todo_window->selected, 2u);
}

TEST(TodoField, ACharacterIsRemovedWholeWhereItBegins)
{
    // The position is a byte offset at the start of a character, not a character count: each wide
    // character takes three bytes, so the second begins at 3. An offset equal to the size has
    // nothing to remove.
    const struct {
        const char* what;
        std::string field;
        size_t at;
        bool removed;
        std::string left;
    } cases[] = {
        {"a plain letter", "abc", 1, true, "ac"},
        {"a two-byte letter", "a\u00e9c", 1, true, "ac"},
        {"a wide character", "\u4E00\u4E8C", 3, true, "\u4E00"},
        {"nothing at the end", "abc", 3, false, "abc"},
    };
    for (const auto& c : cases) {
        std::string field = c.field;
        EXPECT_EQ(todo_edit_remove_char(field, c.at), c.removed) << c.what;
        EXPECT_EQ(field, c.left) << c.what;
    }
    app::TodoWindow window;
    // The waits are joined by single spaces and the cursor goes to the end: "3 15" is four bytes
    // long.
    todo_after_edit_begin(window, 2, {3, 15});
    EXPECT_EQ(window.mode, app::TodoWindowMode::After);
    EXPECT_EQ(window.edit, "3 15");
    EXPECT_EQ(window.cursor, 4u);
    EXPECT_EQ(window.edit_index, 2u);
}

TEST(TodoField, ControlCharactersAndThe201stCharacterAreRefused)
{
    std::string field;
    size_t cursor = 0;
    EXPECT_FALSE(todo_edit_insert_char(field, cursor, U'\t'));
    // U+0085 is a control character above the ASCII range, so a check for values below a space
    // would miss it.
    EXPECT_FALSE(todo_edit_insert_char(field, cursor, 0x85));
    for (size_t i = 0; i < TODO_FIELD_MAX_CHARS; ++i)
        ASSERT_TRUE(todo_edit_insert_char(field, cursor, U'\u00e9'));
    EXPECT_FALSE(todo_edit_insert_char(field, cursor, U'x'));
    // The cursor is a byte offset that moves by each letter's encoded length, and a refused
    // character leaves it in place.
    EXPECT_EQ(cursor, field.size());
}

} // namespace
} // namespace quarnel::keys
