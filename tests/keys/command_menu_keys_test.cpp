// The completion menu's keys and clicks: moves, completion by kind, accept, the sessions list's
// actions and its delete confirmation.

#include "app/resume_list.h"
#include "keys/command_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_state.h"
#include "keys/key_outcomes.h"
#include "keys/menu_filters.h"
#include "app/command_menu_state.h"
#include "app/palette_state.h"

namespace quarnel::keys {
namespace command_menu_keys_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent plain(KeyTag tag, uint8_t mods = console::MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = console::MOD_NONE) { return {KeyCode::character(c), mods}; }

// Writes the buffer directly instead of sending keys, so undo gets nothing from here and the menu
// must be recomputed by hand. The cursor is a byte offset and defaults to the end of the text.
void type_line(app::AppState& state, std::string_view text, std::optional<size_t> cursor = std::nullopt)
{
    state.input.text = std::string(text);
    state.input.cursor = cursor.value_or(text.size());
    command_menu_update(state);
}

// The /resume list with three sessions, the first two under "Today".
app::AppState sessions_state()
{
    app::AppState state;
    // Rows and records describe the same sessions in the same order; keep the ids in step when
    // adding one.
    std::vector<app::MenuRowText> rows = {{"s1", "fix login"}, {"s2", "docs"}, {"s3", "old"}};
    std::vector<app::SessionMenuRecord> records = {
        {"s1", "fix login", "", "", "", app::SESSION_GROUP_TODAY},
        {"s2", "docs", "", "", "", app::SESSION_GROUP_TODAY},
        {"s3", "old", "", "", "", app::SESSION_GROUP_EARLIER},
    };
    app::command_menu_sessions_replace(*state.command_menu, std::move(rows), std::move(records));
    type_line(state, "/resume ");
    return state;
}

// Compares the numbers and texts as whole lists, so an outcome with an extra or missing value does
// not count as a delete, and neither does a default KeyOutcome.
bool is_delete_of(const KeyOutcome& out, std::string_view id)
{
    return outcome_is(out, OUTCOME_SESSION_ACTION) && out.numbers == std::vector<int64_t>{SESSION_ACTION_DELETE} &&
           out.texts == std::vector<std::string>{std::string(id)};
}

TEST(CommandMenuSessions, TheDeleteConfirmationTakesTheNextKey)
{
    const KeyEvent ctrl_x = ch('x', console::MOD_CTRL);
    // The answer is a list because one way to say yes takes two keys: Tab, then Enter.
    struct Case {
        std::vector<KeyEvent> answer;
        bool deletes;
    };
    // Enter alone is a no because the highlight starts on no. A bare x is a no as well, since only
    // Ctrl+X repeats the request.
    const Case cases[] = {
        {{ctrl_x}, true},
        {{ch('y')}, true},
        {{ch('Y', console::MOD_SHIFT)}, true},
        {{plain(KeyTag::Tab), plain(KeyTag::Enter)}, true}, // Tab moves the highlight to yes
        {{plain(KeyTag::Enter)}, false},
        {{ch('n')}, false},
        {{plain(KeyTag::Esc)}, false},
        {{ch('x')}, false},
    };
    for (const Case& c : cases) {
        app::AppState state = sessions_state();
        EXPECT_TRUE(outcome_is(command_menu_keys(state, ctrl_x), OUTCOME_REDRAW));
        ASSERT_TRUE(state.command_menu->session_delete);
        KeyOutcome out;
        for (const KeyEvent& key : c.answer)
            out = command_menu_keys(state, key);
        EXPECT_EQ(is_delete_of(out, "s1"), c.deletes) << c.answer.size();
        if (!c.deletes) {
            // A refusal is still handled by the menu: a plain n or x must not go on to the line
            // editor and be typed.
            EXPECT_TRUE(outcome_is(out, OUTCOME_REDRAW));
        }
        EXPECT_FALSE(state.command_menu->session_delete);
        // Three records remain even after a yes: the key handler only returns the delete action
        // with the id and leaves the list as it is.
        EXPECT_EQ(state.command_menu->session_records.size(), 3u);
    }
}

TEST(CommandMenuSessions, MovingToAnotherSessionEndsTheQuestion)
{
    app::AppState state = sessions_state();
    command_menu_keys(state, ch('x', console::MOD_CTRL));
    // The move is the question's answer (no), so it does not move; y is then a plain letter.
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Down)), OUTCOME_REDRAW));
    EXPECT_FALSE(state.command_menu->session_delete);
    command_menu_keys(state, plain(KeyTag::Down));
    EXPECT_EQ(state.command_menu->selected_row, 1u);
    EXPECT_TRUE(outcome_is(command_menu_keys(state, ch('y')), OUTCOME_NOT_HANDLED));
}

TEST(CommandMenuSessions, RenameAndPin)
{
    app::AppState state = sessions_state();
    // Moves to s2, so the ids below show that the selected row is used and not the first one.
    command_menu_keys(state, plain(KeyTag::Down));
    const KeyOutcome pin = command_menu_keys(state, ch('f', console::MOD_CTRL));
    EXPECT_TRUE(outcome_is(pin, OUTCOME_SESSION_ACTION));
    EXPECT_EQ(pin.numbers, (std::vector<int64_t>{SESSION_ACTION_PIN}));
    EXPECT_EQ(pin.texts, (std::vector<std::string>{"s2"}));
    EXPECT_TRUE(outcome_is(command_menu_keys(state, ch('q', console::MOD_CTRL)), OUTCOME_NOT_HANDLED));
    // Ctrl+E renames nothing itself: it swaps the line for a /rename with the id and the present
    // name, the cursor at its end ready for editing.
    EXPECT_TRUE(outcome_is(command_menu_keys(state, ch('e', console::MOD_CTRL)), OUTCOME_REDRAW));
    EXPECT_EQ(state.input.text, "/rename s2 docs");
    EXPECT_EQ(state.input.cursor, state.input.text.size());
}

TEST(CommandMenuSessions, ClicksSelectThenAcceptAndHeadersCountWithTheirGroup)
{
    app::AppState state = sessions_state();
    state.command_menu->visible_rows = 3;
    state.command_menu->drawn_first_line = 10;
    // Rows: 10 "Today", 11 s1, 12 s2, 13 "Earlier", 14 s3.
    EXPECT_EQ(menu_row_at(*state.command_menu, 0), 0u);
    // menu_row_at takes lines counted from the menu's top, headers included: 0 and 1 give row 0, 2
    // gives row 1, and 3 is the second header, which gives row 2 beneath it.
    EXPECT_EQ(menu_row_at(*state.command_menu, 2), 1u);
    EXPECT_EQ(menu_row_at(*state.command_menu, 3), 2u);
    EXPECT_EQ(menu_row_at(*state.command_menu, 5), std::nullopt);
    // menu_click_row takes the screen line instead; 9 is just above the menu's first line, 10.
    EXPECT_TRUE(outcome_is(menu_click_row(state, 9), OUTCOME_NOT_HANDLED));
    EXPECT_TRUE(outcome_is(menu_click_row(state, 14), OUTCOME_REDRAW));
    EXPECT_EQ(state.command_menu->selected_row, 2u);
    const KeyOutcome out = menu_click_row(state, 14); // the selected row: Enter
    EXPECT_TRUE(outcome_is(out, OUTCOME_RESUME_SESSION));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"s3"}));

    // An open window takes the click instead.
    app::AppState covered = sessions_state();
    covered.command_menu->visible_rows = 3;
    covered.command_menu->drawn_first_line = 10;
    covered.palette->open = true;
    EXPECT_TRUE(outcome_is(menu_click_row(covered, 14), OUTCOME_NOT_HANDLED));
}

TEST(CommandMenuKeys, MovesWrapAndPagesScroll)
{
    app::AppState state;
    type_line(state, "/");
    app::CommandMenu& menu = *state.command_menu;
    ASSERT_GE(menu.rows.size(), 10u);
    // Also the page size: PageDown and PageUp below move by three.
    menu.visible_rows = 3;
    command_menu_keys(state, plain(KeyTag::Up));
    EXPECT_EQ(menu.selected_row, menu.rows.size() - 1);
    command_menu_keys(state, plain(KeyTag::Down));
    EXPECT_EQ(menu.selected_row, 0u);
    EXPECT_EQ(menu.first_shown, 0u);
    command_menu_keys(state, plain(KeyTag::PageDown));
    EXPECT_EQ(menu.selected_row, 3u);
    EXPECT_EQ(menu.first_shown, 1u); // the selection is the last visible row
    command_menu_keys(state, plain(KeyTag::PageUp));
    EXPECT_EQ(menu.selected_row, 0u);
    EXPECT_EQ(menu.first_shown, 0u);
    // The history keeps Up and Down while the line editor browses it.
    state.input.browsing = true;
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Down)), OUTCOME_NOT_HANDLED));
}

TEST(CommandMenuKeys, TabAndRightCompleteACommandWithoutABlank)
{
    app::AppState state;
    type_line(state, "/mod");
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Tab)), OUTCOME_REDRAW));
    EXPECT_EQ(state.input.text, "/model");
    // The cursor is after /m, inside the word. Right completes only at the end of the text;
    // elsewhere it has to stay a cursor move.
    type_line(state, "/mod", 2);
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Right)), OUTCOME_NOT_HANDLED));
    type_line(state, "/mod");
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Right)), OUTCOME_REDRAW));
    EXPECT_EQ(state.input.text, "/model");
    // While the pair status line shows under the prompt, Right is left to it.
    type_line(state, "/mod");
    state.frame->pair = app::PairState{};
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Right)), OUTCOME_NOT_HANDLED));
    // Undo brings back what was typed.
    EXPECT_FALSE(state.input.undo.empty());
}

TEST(CommandMenuKeys, EnterAndCtrlEnterByKind)
{
    app::AppState state;
    // A placeholder is not filled in: the line goes as it is (/rename with no name).
    type_line(state, "/rename ");
    ASSERT_EQ(state.command_menu->kind, app::MenuKind::Argument);
    // The row only names what is expected, so there is no value to put in the line.
    EXPECT_EQ(argument_menu_value(*state.command_menu), std::nullopt);
    const KeyOutcome rename = command_menu_keys(state, plain(KeyTag::Enter));
    // Which outcome a nameless /rename gives is left open; what matters is that the menu took
    // Enter and the line was emptied.
    EXPECT_FALSE(outcome_is(rename, OUTCOME_NOT_HANDLED));
    EXPECT_EQ(state.input.text, "");

    // A word already typed is submitted with the line.
    type_line(state, "/effort high");
    EXPECT_EQ(argument_menu_value(*state.command_menu), "high");
    // high is the whole word and not just its beginning, so there is nothing left to complete and
    // the key submits the line.
    EXPECT_TRUE(argument_already_typed(*state.command_menu));
    EXPECT_FALSE(outcome_is(command_menu_keys(state, plain(KeyTag::Enter, console::MOD_CTRL)), OUTCOME_NOT_HANDLED));
    EXPECT_EQ(state.input.text, "");

    // Other modifiers go on; so does Ctrl+Enter in a word list.
    type_line(state, "/effort hi");
    EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Enter, console::MOD_ALT)), OUTCOME_NOT_HANDLED));
    EXPECT_EQ(state.input.text, "/effort hi");
}

TEST(CommandMenuKeys, QueryEndingInSpaceOnTheFirstRow)
{
    app::AppState state;
    type_line(state, "/goal ");
    ASSERT_EQ(state.command_menu->kind, app::MenuKind::Argument);
    EXPECT_TRUE(menu_query_ends_in_space(*state.command_menu));
    // The text does not change here, only the row: the check needs both the blank at the end and
    // the first row selected.
    command_menu_keys(state, plain(KeyTag::Down));
    EXPECT_FALSE(menu_query_ends_in_space(*state.command_menu));
}

TEST(CommandMenuKeys, PeerNamesReplaceTheWholeWord)
{
    struct Case {
        std::string_view line;
        size_t cursor;
        std::string_view want;
        size_t want_cursor;
    };
    // In the first case nothing follows the word, so a blank is added: 3 + 6 + 1 = 10. In the
    // second the cursor stands before xx, yet the whole $alxx goes; the blank already there is
    // kept, so the cursor stops at 9. /send takes the name without a dollar sign: 6 + 5 + 1 = 12.
    const Case cases[] = {
        {"hi $al", 6, "hi $alice ", 10},
        {"hi $alxx there", 6, "hi $alice there", 9},
        {"/send al", 8, "/send alice ", 12},
    };
    for (const Case& c : cases) {
        app::AppState state;
        // The peers go in before the line is typed, so the update can match al against alice. Both
        // lists name the same peer.
        command_menu_set_peers(*state.command_menu, {{"alice"}}, {{"alice", ""}});
        type_line(state, c.line, c.cursor);
        ASSERT_TRUE(app::command_menu_open(*state.command_menu)) << c.line;
        EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Tab)), OUTCOME_REDRAW));
        EXPECT_EQ(state.input.text, c.want) << c.line;
        EXPECT_EQ(state.input.cursor, c.want_cursor) << c.line;
        // Enter is not the peer list's: the line editor sends the message.
        type_line(state, c.line, c.cursor);
        EXPECT_TRUE(outcome_is(command_menu_keys(state, plain(KeyTag::Enter)), OUTCOME_NOT_HANDLED));
    }
}

} // namespace command_menu_keys_cases
} // namespace quarnel::keys
