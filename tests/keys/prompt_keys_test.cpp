// The prompt's own keys and focus modes: the permission mode keys, the commands picker, the
// recall search, the double Esc, the grey tail and the input line's geometry.
#include <gtest/gtest.h>

#include <memory>

#include "app/recall_state.h"
#include "keys/focus_keys.h"
#include "keys/grey_tail.h"
#include "keys/input_dispatch.h"
#include "keys/input_geometry.h"
#include "keys/paste_route.h"
#include "keys/prompt_keys.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

using namespace std::chrono_literals;
using console::KeyCode;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

// Runs every key through input_dispatch, the prompt's real entry point, against a state of its
// own. The clock is the `now` member, which stands still until a test adds to it, so deadlines can
// be compared exactly.
struct PromptKeys : ::testing::Test {
    app::AppState state;
    Instant now{std::chrono::seconds(1000)};

    KeyOutcome key(KeyCode code, uint8_t mods = MOD_NONE)
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, now);
    }
    KeyOutcome ch(char32_t c, uint8_t mods = MOD_NONE) { return key(KeyCode::character(c), mods); }
    KeyOutcome plain(KeyTag tag, uint8_t mods = MOD_NONE) { return key(KeyCode::plain(tag), mods); }
    void type(std::string_view text)
    {
        // Sends one key per byte, so the text must be ASCII: a multi-byte character would arrive
        // as several wrong ones.
        for (char c : text)
            ch(char32_t(c));
    }
    // Puts in a fresh cell each time. mode_byte() dereferences the pointer unchecked, so a test
    // needs a cell in place before it reads the mode.
    void with_mode(uint8_t byte) { state.models->permission_mode = std::make_shared<state::PermissionModeCell>(byte); }
    uint8_t mode_byte() const { return state.models->permission_mode->load(); }
};

constexpr uint8_t UNSET = state::PERMISSION_MODE_UNSET;
// A bit set beside the mode number, not a mode itself: 1 | MARK is still auto, and comparing the
// whole byte checks the mode and its mark together.
constexpr uint8_t MARK = state::PERMISSION_MODE_EXPLICIT;
constexpr uint8_t PROJECT = state::PERMISSION_MODE_PROJECT_ASK;

TEST_F(PromptKeys, ShiftTabFlipsAskAndAutoAndLeavesYoloForAsk)
{
    struct Case {
        uint8_t before;
        uint8_t after;
    };
    // In each case the key leaves the mark set, even where the byte before had none, so a mode
    // reached with Shift+Tab differs from the plain 0 or 1.
    const Case cases[] = {
        {0, 1 | MARK},                 // ask → auto
        {UNSET, 1 | MARK},             // no mode → auto
        {1 | MARK, 0 | MARK},          // auto → ask
        {2 | MARK, 0 | MARK},          // yolo → ask
        {1 | PROJECT, 1 | MARK | PROJECT}, // the project asks: shown as ask, becomes auto; bit 3 kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.before));
        with_mode(c.before);
        EXPECT_EQ(plain(KeyTag::Tab, MOD_SHIFT).variant, OUTCOME_REDRAW);
        EXPECT_EQ(mode_byte(), c.after);
    }
    // Without a cell there is no mode to change, so the key must report nothing and not touch the
    // null pointer.
    state.models->permission_mode.reset();
    EXPECT_EQ(plain(KeyTag::Tab, MOD_SHIFT).variant, OUTCOME_NOTHING) << "no shared permission state";
}

TEST_F(PromptKeys, YoloOnThenOffRestoresTheModeBefore)
{
    struct Case {
        uint8_t before;
        uint8_t restored;
    };
    const Case cases[] = {
        {0, 0},             // Ask without the mark comes back without it
        {0 | MARK, 0 | MARK}, // with the mark only when it carried it
        {UNSET, 0},         // no mode: Ask, unmarked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.before));
        with_mode(c.before);
        // Clears what the case before left behind, so the mode restored below can only come from
        // this case's own first Ctrl+Y.
        state.permission_ui.saved = {};
        ch(U'y', MOD_CTRL);
        EXPECT_EQ(mode_byte(), 2 | MARK);
        ch(U'y', MOD_CTRL);
        EXPECT_EQ(mode_byte(), c.restored);
        // The saved mark reads 2 after the restore in all three cases, whether the mode came back
        // marked or not, so it does not repeat the restored byte's mark.
        EXPECT_EQ(state.permission_ui.saved.mark, 2);
    }
    // Yolo that was not entered here goes back to Auto, unmarked.
    with_mode(2 | MARK);
    // The loop's last restore has used up its saved mode and with_mode set yolo directly, so there
    // is nothing to go back to and the fallback, 1 without the mark, applies.
    ch(U'y', MOD_CTRL);
    EXPECT_EQ(mode_byte(), 1);
}

TEST_F(PromptKeys, CtrlYRightAfterAKillYanks)
{
    // Starting from plain 0 makes a toggle visible: the byte becomes 2 | MARK the moment Ctrl+Y is
    // taken as the yolo key.
    with_mode(0);
    type("one two");
    // The kill takes "two" but leaves the space before it, and it makes the next Ctrl+Y a yank.
    ch(U'w', MOD_CTRL);
    EXPECT_EQ(state.input.text, "one ");
    ch(U'y', MOD_CTRL);
    EXPECT_EQ(state.input.text, "one two");
    EXPECT_EQ(mode_byte(), 0) << "yanked, not toggled";
    // One ordinary key between the kill and Ctrl+Y is enough to end the yank's claim on it.
    ch(U'x');
    ch(U'y', MOD_CTRL);
    EXPECT_EQ(mode_byte(), 2 | MARK) << "after a typed letter Ctrl+Y toggles yolo";
}

TEST_F(PromptKeys, CtrlNWritesTheOfferedRuleOnce)
{
    // The rule moves out with the outcome and the field is emptied, so a second press cannot write
    // the same rule twice.
    state.input_keys.offered_rule = "allow git status";
    const KeyOutcome out = ch(U'n', MOD_CTRL);
    EXPECT_EQ(out.variant, OUTCOME_WRITE_RULE);
    EXPECT_EQ(out.texts, std::vector<std::string>{"allow git status"});
    EXPECT_TRUE(state.input_keys.offered_rule.empty());
    EXPECT_EQ(ch(U'n', MOD_CTRL).variant, OUTCOME_NOTHING) << "on to the line editor, which ignores it";
}

TEST_F(PromptKeys, ThePickerMovesWithinItsTenButtons)
{
    state.prompt_area.commands_button = std::pair<uint64_t, uint64_t>{0, 70};
    state.prompt_area.picker_selection = 0;
    // The first button is 0 and the last is 9. Up at 0 and Down at 9 stay where they are and do
    // not wrap to the other end.
    plain(KeyTag::Up);
    EXPECT_EQ(state.prompt_area.picker_selection, 0);
    state.prompt_area.picker_selection = 9;
    plain(KeyTag::Down);
    EXPECT_EQ(state.prompt_area.picker_selection, 9);
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.prompt_area.picker_selection, app::PICKER_CLOSED);
    // Tab drops the selection and then does what Tab does at the prompt.
    state.prompt_area.picker_selection = 4;
    // The letter that closes the picker is not lost: "a" drops the selection and is still typed,
    // so both letters reach the line.
    type("ab");
    EXPECT_EQ(state.prompt_area.picker_selection, app::PICKER_CLOSED);
    EXPECT_EQ(state.input.text, "ab");
}

TEST_F(PromptKeys, TheRecallSearchFiltersMovesAndTakes)
{
    state.input.history = {"make test", "git status", "git log", "git status"};
    ch(U'r', MOD_CTRL);
    ASSERT_TRUE(state.recall->open);
    // The values are indexes into the history. Walking back from 3, "git status" is taken at 3,
    // "git log" at 2, the repeat at 1 is skipped, and "make test" comes last at 0.
    EXPECT_EQ(state.recall->matches, (std::vector<size_t>{3, 2, 0})) << "newest first, each text once";
    // Letter case is ignored: "GIT" keeps both git entries and drops only "make test".
    type("GIT");
    EXPECT_EQ(state.recall->matches, (std::vector<size_t>{3, 2}));
    plain(KeyTag::Down);
    // Two matches give the positions 0 and 1, so the second Down has nowhere to go.
    plain(KeyTag::Down);
    EXPECT_EQ(state.recall->selected, 1u) << "past the oldest match it stays";
    // Clearing the query lists all three entries again and moves the selection back to the first.
    // The single Down below shows it: it lands on matches[1], history entry 2, "git log". Had the
    // selection stayed at 1, Enter would have taken "make test".
    ch(U'u', MOD_CTRL);
    EXPECT_EQ(state.recall->query, "");
    EXPECT_EQ(state.recall->matches.size(), 3u);
    plain(KeyTag::Down);
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.recall->open);
    EXPECT_EQ(state.input.text, "git log");
    ch(U'z', MOD_CTRL);
    EXPECT_EQ(state.input.text, "") << "taking an entry is one undo step";
}

TEST_F(PromptKeys, DoubleEscRewindsWithinEightHundredMilliseconds)
{
    state.input_keys.rewind_target = true;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    now += 500ms;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REWIND);
    // A rewind uses up its pair, so this Esc counts as a first one although no time has passed.
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    now += 900ms;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW) << "too late: a new pair starts";
    // One nanosecond short of 800 ms, counted from the late Esc just above and not from the one
    // before it. This pins the window's length from below.
    now += 799999999ns;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REWIND);
    type("x");
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_NOTHING) << "only on an empty input";
}

TEST_F(PromptKeys, BackspaceOnAnEmptyInputDropsTheLastAttachment)
{
    state.attachments = {"a.png", "b.pdf"};
    // Only the end of the list is dropped, one attachment for each press.
    EXPECT_EQ(plain(KeyTag::Backspace).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.attachments, std::vector<std::string>{"a.png"});
}

TEST_F(PromptKeys, UpOnAnEmptyInputBringsTheNewestWaitingWordsBack)
{
    state.queued_messages.push_back({"first"});
    state.queued_messages.push_back({"second"});
    // The queue gives back its newest entry and removes it, so the message now in the input is not
    // also sent from the queue. "first" goes on waiting.
    EXPECT_EQ(plain(KeyTag::Up).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "second");
    EXPECT_EQ(state.queued_messages.size(), 1u);
}

struct GreyTail : PromptKeys {
    // A non-empty reset sequence is how these tests say that the terminal shows colours, which the
    // tail needs. The second history entry holds a line feed, so that it can be refused as a tail.
    GreyTail()
    {
        state.theme.reset = "\x1b[0m";
        state.input.history = {"git status", "multi\nline entry"};
    }
};

TEST_F(GreyTail, AnEarlierPromptContinuesTheTypedWords)
{
    type("gi");
    // The field keeps the whole earlier prompt, and the suffix is worked out against the typed
    // text: "git status" less "gi" gives "t status", and less "git" gives " status".
    EXPECT_EQ(state.input_keys.grey_tail, "git status");
    EXPECT_EQ(grey_tail_suffix(state), "t status");
    type("t");
    EXPECT_EQ(grey_tail_suffix(state), " status");
    // Tab takes the rest of the tail into the line. With the whole entry typed nothing remains,
    // and the suffix is nullopt, not an empty string.
    plain(KeyTag::Tab);
    EXPECT_EQ(state.input.text, "git status");
    EXPECT_EQ(grey_tail_suffix(state), std::nullopt);
}

TEST_F(GreyTail, ALineFeedEntryIsNeverATailAndMovingBackEmptiesIt)
{
    // "mul" does begin the second entry, so only its line feed keeps it from being offered.
    type("mul");
    EXPECT_EQ(state.input_keys.grey_tail, "");
    state.input.text.clear();
    // The text was cleared behind the editor's back, so the cursor has to be reset by hand or it
    // would point past the end.
    state.input.cursor = 0;
    type("gi");
    // The tail belongs to the end of the line, and Left moves the cursor from 2 to 1.
    plain(KeyTag::Left);
    EXPECT_EQ(state.input_keys.grey_tail, "");
}

TEST_F(GreyTail, TheSuggesterIsArmedFromTheThirdCharacter)
{
    state.settings.suggestions = "small@openai";
    // No history entry starts with "ab", so the length is all that holds the suggester back: two
    // characters arm nothing, the third sets the deadline 500 ms ahead.
    type("ab");
    EXPECT_FALSE(state.input_keys.suggester_deadline);
    type("c");
    EXPECT_EQ(state.input_keys.suggester_deadline, now + 500ms);
    type("d");
    plain(KeyTag::Left);
    EXPECT_FALSE(state.input_keys.suggester_deadline) << "the cursor left the end";
    // An earlier prompt already continues the words: no need to ask.
    state.input.text.clear();
    state.input.cursor = 0;
    // Three characters would arm it as before, but "git status" from the history continues them.
    type("git");
    EXPECT_FALSE(state.input_keys.suggester_deadline);
}

TEST_F(GreyTail, WithColoursOffThereIsNoTailAndNoSuggester)
{
    state.theme.reset.clear();
    state.settings.suggestions = "small@openai";
    type("gi");
    EXPECT_EQ(grey_tail_suffix(state), std::nullopt);
    // The line is now "gitx", which is long enough and continued by no entry, and a suggester is
    // set. Only the missing colours keep the deadline empty.
    type("tx");
    EXPECT_FALSE(state.input_keys.suggester_deadline);
}

// Tab and Right at the end of a line no tail continues: at rest with a suggester set the suggester
// is asked at once, or, without colours, a notice says why no tail can show; otherwise, and
// before the end of the line, the key goes on (Tab to the completion, Right to the editor).
TEST_F(GreyTail, WithNoTailTabAndRightAskTheSuggesterOrSayWhyNot)
{
    constexpr std::string_view NO_COLOURS = "suggestions: the tail is grey, and this terminal shows no colours";
    struct Case {
        const char* name;
        KeyTag key;
        bool colours;
        bool suggester;
        uint8_t turn;
        bool cursor_at_end;
        // Whether the key stops here with a redraw. When false the function returns
        // OUTCOME_NOT_HANDLED and leaves the key to the next handler.
        bool claimed;
        // Expects both suggester_ask_now and a deadline equal to `now`, so the request is due at
        // once and not after the usual pause.
        bool asked;
        bool notice;
    };
    const Case cases[] = {
        {"Tab asks", KeyTag::Tab, true, true, 0, true, true, true, false},
        {"Right asks", KeyTag::Right, true, true, 0, true, true, true, false},
        {"no colours: Tab says why", KeyTag::Tab, false, true, 0, true, true, false, true},
        {"no colours: Right says why", KeyTag::Right, false, true, 0, true, true, false, true},
        {"no suggester", KeyTag::Tab, true, false, 0, true, false, false, false},
        {"no suggester, no colours", KeyTag::Tab, false, false, 0, true, false, false, false},
        {"a turn runs", KeyTag::Tab, true, true, 1, true, false, false, false},
        {"a turn runs, no colours", KeyTag::Tab, false, true, 1, true, false, false, false},
        {"mid-line Tab", KeyTag::Tab, true, true, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.theme.reset = c.colours ? "\x1b[0m" : "";
        if (c.suggester)
            state.settings.suggestions = "small@openai";
        else
            state.settings.suggestions.reset();
        state.turn_running = c.turn;
        state.transcript.clear();
        // The state is shared by all the cases, so an earlier deadline or notice has to go before
        // the next case is checked.
        state.input_keys = {};
        state.input.text = "zz";
        // No history entry begins with "zz", so no tail gets in the way. Cursor 2 is the end of
        // the line and 1 is inside it.
        state.input.cursor = c.cursor_at_end ? 2 : 1;
        // Called directly and not through input_dispatch, so that the refusal itself can be seen
        // before another handler takes the key.
        const KeyOutcome out = grey_tail_keys(state, {KeyCode::plain(c.key), MOD_NONE}, now);
        EXPECT_EQ(out.variant, c.claimed ? OUTCOME_REDRAW : OUTCOME_NOT_HANDLED);
        EXPECT_EQ(state.input_keys.suggester_ask_now, c.asked);
        EXPECT_EQ(state.input_keys.suggester_deadline, c.asked ? std::optional<Instant>(now) : std::nullopt);
        const bool noticed = !state.transcript.empty() && state.transcript.back().find(NO_COLOURS) != std::string::npos;
        EXPECT_EQ(noticed, c.notice);
        EXPECT_EQ(state.input.text, "zz");
    }
}

// Right at the end of the line with the commands button drawn opens the picker on the mode used
// last, as a click on the button does; with none remembered, on /interview.
TEST_F(GreyTail, RightOpensThePickerOnTheModeUsedLast)
{
    state.prompt_area.commands_button = std::pair<uint64_t, uint64_t>{0, 70};
    // Nothing in the history continues "zz" and this test sets no suggester, so Right is left free
    // to open the picker.
    type("zz");
    EXPECT_EQ(plain(KeyTag::Right).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.prompt_area.picker_selection, 1);
    // Closed by hand so that the second Right has to choose the button again, this time from the
    // remembered "pov".
    state.prompt_area.picker_selection = app::PICKER_CLOSED;
    state.settings.prompt_button = "pov";
    EXPECT_EQ(plain(KeyTag::Right).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.prompt_area.picker_selection, 7);
}

TEST(RoleCommand, TheRestAfterTheWord)
{
    // Spaces before the command are skipped, while the one after the word stays in the result. An
    // empty rest means the bare command, and nullopt means another word, as "/roles" is.
    EXPECT_EQ(role_command_rest("  /role be brief"), " be brief");
    EXPECT_EQ(role_command_rest("/role"), "");
    EXPECT_EQ(role_command_rest("/roles"), std::nullopt);
    EXPECT_EQ(role_command_rest("role"), std::nullopt);
}

TEST(LineEditorSetText, TheSameTextRecordsNoUndoStepButDropsThePastes)
{
    app::AppState state;
    state.input.text = "abc";
    state.input.cursor = 1;
    state.input.pastes.push_back({"[paste #1 · 8 lines]", "x"});
    // The cursor goes from 1 to the end at 3 and the paste record is dropped, even though the text
    // does not change.
    line_editor_set_text(state, "abc");
    EXPECT_TRUE(state.input.undo.empty());
    EXPECT_EQ(state.input.cursor, 3u);
    EXPECT_TRUE(state.input.pastes.empty());
    line_editor_set_text(state, "abcd");
    EXPECT_EQ(state.input.undo.size(), 1u);
}

struct Geometry : ::testing::Test {
    app::AppState state;
    Geometry()
    {
        // Three of the thirteen cells are not text. The line is drawn as "hello ", "world ",
        // "again" and "end", because "hello world" needs eleven cells.
        state.content_width = 13; // ten cells of text per row
        state.prompt_area.input_top_line = 4;
        state.prompt_area.rows_drawn = 3;
        state.input.text = "hello world again\nend";
    }
};

TEST_F(Geometry, ACellMapsToTheOffsetUnderIt)
{
    EXPECT_EQ(input_cell_to_offset(state, 4, 0), 0u) << "the prompt mark";
    // The text starts at column 2, after the mark, so column 4 is the third letter of the row.
    EXPECT_EQ(input_cell_to_offset(state, 4, 4), 2u);
    EXPECT_EQ(input_cell_to_offset(state, 5, 2), 6u) << "second row starts after the break's space";
    // "world" takes the offsets 6 to 10, so a column far to the right is cut back to 11.
    EXPECT_EQ(input_cell_to_offset(state, 5, 40), 11u) << "past a short row: its end";
    // "again" starts at offset 12, and column 3 is one cell into it.
    EXPECT_EQ(input_cell_to_offset(state, 6, 3), 13u) << "\"again\", the third row";
    EXPECT_EQ(input_cell_to_offset(state, 7, 3), std::nullopt) << "below the drawn rows";
    EXPECT_EQ(input_cell_to_offset(state, 3, 3), std::nullopt);
}

TEST_F(Geometry, DeletingARangeTakesWholeCharactersAsOneUndoStep)
{
    // The accented letter takes the bytes 1 and 2 between the two plain ones.
    state.input.text = "a\xc3\xa9z";
    // An empty range returns false and records no undo step, so Undo never has a step that changes
    // nothing.
    EXPECT_FALSE(input_delete_range(state, 1, 1));
    EXPECT_TRUE(state.input.undo.empty());
    // The range ends inside the two-byte letter and is widened to take all of it. Removing byte 1
    // alone would leave invalid UTF-8.
    EXPECT_TRUE(input_delete_range(state, 1, 2));
    EXPECT_EQ(state.input.text, "az");
    EXPECT_EQ(state.input.cursor, 1u);
    EXPECT_EQ(state.input.undo.size(), 1u);
}

} // namespace
} // namespace quarnel::keys

namespace quarnel::keys {
namespace {

TEST_F(PromptKeys, TheRecallSearchHoldsTheKeysBeforeThePromptWideOnes)
{
    with_mode(0);
    state.input.history = {"x"};
    ch(U'r', MOD_CTRL);
    // The open search swallows a key that it has no use for, so the key does not fall through to
    // the prompt.
    EXPECT_EQ(ch(U'y', MOD_CTRL).variant, OUTCOME_NOTHING);
    EXPECT_EQ(mode_byte(), 0) << "Ctrl+Y does not reach the yolo toggle while the search is open";
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.recall->open);
    // Once Esc has closed the search, the same state answers the mode keys again: 0 becomes 1 |
    // MARK.
    EXPECT_EQ(plain(KeyTag::Tab, MOD_SHIFT).variant, OUTCOME_REDRAW);
    EXPECT_EQ(mode_byte(), 1 | MARK);
}

TEST_F(PromptKeys, CtrlEnterSendsAtOnceAndAnUnsteerableLineStays)
{
    type("now");
    const KeyOutcome sent = plain(KeyTag::Enter, MOD_CTRL);
    ASSERT_EQ(sent.variant, OUTCOME_START_TURN) << "at rest it is sent as Enter sends it";
    EXPECT_EQ(sent.job->message, "now");
    EXPECT_EQ(state.input.text, "");
    EXPECT_EQ(plain(KeyTag::Enter, MOD_CTRL).variant, OUTCOME_NOTHING) << "nothing typed, nothing waiting";

    // The line cannot be handed to this turn, so it must stay in the input, with a transcript line
    // that says why, or the typed words would be lost.
    state.turn_running = 1; // a turn whose steering list is not there
    type("later");
    EXPECT_EQ(plain(KeyTag::Enter, MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "later");
    EXPECT_NE(state.transcript.back().find("not available yet"), std::string::npos);
}

TEST(RoleTextCheck, LineBreaksPassAndControlCharactersAreRefused)
{
    app::AppState state;
    // OUTCOME_NOT_HANDLED means that the text passes and the caller goes on. A refusal returns a
    // redraw and leaves its reason in the transcript.
    EXPECT_EQ(role_text_check(state, "be brief\nand kind").variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_EQ(role_text_check(state, "tab\there").variant, OUTCOME_REDRAW);
    // U+200B is invisible but no ASCII control character, so a test of the low byte values alone
    // would let it through.
    EXPECT_EQ(role_text_check(state, "zero\u200Bwidth").variant, OUTCOME_REDRAW);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("Role not changed: use plain text and line breaks, without control "
                                           "characters."),
              std::string::npos);
}

TEST(PasteFirstLine, UpToTheFirstLineFeed)
{
    // The carriage return before the line feed is cut off as well.
    EXPECT_EQ(paste_first_line("one\r\ntwo"), "one");
    // A leading line feed gives an empty first line; the search does not go on to the next line
    // with text.
    EXPECT_EQ(paste_first_line("\nx"), "");
    EXPECT_EQ(paste_first_line("whole"), "whole");
}

} // namespace
} // namespace quarnel::keys
