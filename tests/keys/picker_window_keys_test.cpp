// The picker's keys: moving the highlight round the rows, Enter running the chosen row's command
// (or putting a to-the-line row's command into the input), Esc and Ctrl+C closing it, and every
// other key kept from the prompt while it is open.
#include <gtest/gtest.h>

#include "keys/commands/compact_command.h"
#include "keys/key_outcomes.h"
#include "keys/picker_window_keys.h"
#include "keys/window_keys.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent pk_key(KeyTag tag, uint8_t mods = 0) { return {KeyCode::plain(tag), mods}; }

// Every test starts with the picker open on three rows. The runner only records the line it is
// given, so ran shows which commands Enter would have carried out.
struct PickerKeys : ::testing::Test {
    app::AppState state;
    std::vector<std::string> ran;
    PickerLineRun run = [this](app::AppState&, const std::string& line) {
        ran.push_back(line);
        // A distinct outcome shows that Enter hands back what the runner returned and not the
        // plain redraw of the other keys.
        return outcome(OUTCOME_START_TURN);
    };
    PickerKeys()
    {
        // Pushed in the order 3, 2, 1, so index 0 holds "/rewind 3" and index 2 "/rewind 1"; the
        // expected commands below depend on it.
        for (const char* n : {"3", "2", "1"})
            state.rewind_picker.rows.push_back({std::string("message ") + n, std::string("/rewind ") + n, 0, 0, 25});
        state.rewind_picker.prompt = "back to before a message of yours";
    }
    KeyOutcome press(const KeyEvent& key) { return picker_window_keys(state, key, run); }
};

TEST_F(PickerKeys, TheHighlightGoesRoundAndEnterRunsTheRow)
{
    EXPECT_EQ(press(pk_key(KeyTag::Up)).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.rewind_picker.selected, 2u) << "Up on the first row goes to the last";
    EXPECT_EQ(press(pk_key(KeyTag::Down)).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.rewind_picker.selected, 0u);
    // End goes to index 2 and Up to index 1, whose command is "/rewind 2".
    press(pk_key(KeyTag::End));
    press(pk_key(KeyTag::Up));
    EXPECT_EQ(press(pk_key(KeyTag::Enter)).variant, OUTCOME_START_TURN);
    EXPECT_EQ(ran, std::vector<std::string>{"/rewind 2"});
    // An empty row list is what closed means; chosen tells a picked row from a cancelled picker.
    EXPECT_TRUE(state.rewind_picker.rows.empty());
    EXPECT_TRUE(state.rewind_picker.chosen);
}

TEST_F(PickerKeys, EscAndCtrlCCloseItAndOtherKeysStayInIt)
{
    // The letter is swallowed: it neither reaches the input nor closes the picker.
    EXPECT_EQ(press({KeyCode::character(U'x'), 0}).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "");
    EXPECT_EQ(state.rewind_picker.rows.size(), 3u);
    press({KeyCode::character(U'c'), console::MOD_CTRL});
    EXPECT_TRUE(state.rewind_picker.rows.empty());
    EXPECT_EQ(press(pk_key(KeyTag::Esc)).variant, OUTCOME_NOT_HANDLED) << "closed: the keys go on";

    // One row is enough to open the picker again, now for Esc.
    state.rewind_picker.rows.push_back({"a", "/a", 0, 0, 25});
    press(pk_key(KeyTag::Esc));
    EXPECT_TRUE(state.rewind_picker.rows.empty());
    EXPECT_TRUE(ran.empty());
}

TEST_F(PickerKeys, ARowForTheLinePutsItsCommandIntoTheInput)
{
    // The last field marks the row: its command goes into the input with a blank after it, ready
    // for more text, and the runner is not called.
    state.rewind_picker.rows = {{"/compact  …and name what the summary must keep", "/compact", 0, 0, PICKER_ROW_TO_LINE}};
    EXPECT_EQ(press(pk_key(KeyTag::Enter)).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "/compact ");
    EXPECT_TRUE(ran.empty());
}

// The window chain hands keys to the open picker before the windows of the list.
TEST_F(PickerKeys, TheWindowChainGivesItTheKeys)
{
    WindowKeyServices services;
    services.picker_run = run;
    // The first Enter runs row 0 and empties the rows, so the same key falls through the chain the
    // second time.
    EXPECT_EQ(confirmation_and_window_keys(state, pk_key(KeyTag::Enter), false, services).variant, OUTCOME_START_TURN);
    EXPECT_EQ(ran, std::vector<std::string>{"/rewind 3"});
    EXPECT_EQ(confirmation_and_window_keys(state, pk_key(KeyTag::Enter), false, services).variant,
              OUTCOME_NOT_HANDLED);
}

} // namespace
} // namespace quarnel::keys
