// The prompt's line editor, driven by key and paste events, checked on exact texts, cursors,
// results and kill rings.

#include "keys/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace quarnel::keys {
namespace {

using console::InputEvent;
using console::InputKind;
using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;
using R = EditResultKind;

// Fills the key part and leaves e.text at its default. The mods default to MOD_NONE, so a bare
// key(KeyTag::Left) is the plain key and a word move needs MOD_CTRL passed in.
InputEvent key(KeyTag tag, uint8_t mods = MOD_NONE)
{
    InputEvent e;
    e.kind = InputKind::Key;
    e.key = KeyEvent{KeyCode::plain(tag), mods};
    return e;
}
// The character and the modifier bits are passed on as given. Nothing here folds case, so ch('A',
// MOD_SHIFT) carries both the capital letter and the shift bit, and alt('B') differs from
// alt('b').
InputEvent ch(char32_t c, uint8_t mods = MOD_NONE)
{
    InputEvent e;
    e.kind = InputKind::Key;
    e.key = KeyEvent{KeyCode::character(c), mods};
    return e;
}
InputEvent ctrl(char32_t c) { return ch(c, MOD_CTRL); }
InputEvent alt(char32_t c) { return ch(c, MOD_ALT); }
// The whole text travels in one event, so the editor sees a single paste and not a run of typed
// keys. This is what lets a case reach the placeholder rules.
InputEvent paste(std::string_view text)
{
    InputEvent e;
    e.kind = InputKind::Paste;
    e.text = text;
    return e;
}
// Each character of a plain text as a typed key.
std::vector<InputEvent> typed(std::string_view text)
{
    std::vector<InputEvent> out;
    // i counts bytes and moves on by the length of the decoded character, so "é" gives one event
    // although it takes two bytes. The loop ends only because each step has a length of at least
    // one.
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step s = text::utf8_decode_at(text, i);
        out.push_back(ch(s.code_point));
        i += s.length;
    }
    return out;
}

// One run of a fresh editor: a start state, the events fed to it in order, and the state expected
// after the last of them.
struct Case {
    const char* name;
    std::string text;
    // A byte offset into text, not a count of characters: the end of "héllo" is 6 because "é"
    // takes two bytes. The same holds for want_cursor.
    size_t cursor;
    std::vector<InputEvent> events;
    std::string want_text;
    size_t want_cursor;
    // Compared with the result of the last event alone. Results of earlier events in the list go
    // unchecked, so a case about one key's result must end with that key.
    R want_result;
    // The whole kill ring, oldest entry first. An empty list is a check as well: it says that the
    // events killed nothing.
    std::vector<std::string> want_kills;
};

// Flattens runs into one event list, so that typed text, which is itself a list, can stand between
// single keys in a case's initialiser.
std::vector<InputEvent> join(std::vector<std::vector<InputEvent>> parts)
{
    std::vector<InputEvent> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each case gets its own editor, so kills, undo steps and paste numbers don't pass from one case
// to the next. The checks are EXPECT and print the case name, so one failing case doesn't hide
// those after it.
void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        LineEditor ed;
        // The fields are set straight, not through line_editor_replace_text, which would record an
        // undo step. The "redo empty ignored" and "fourth undo ignored" kind of case counts on the
        // steps coming from its own events.
        ed.text = c.text;
        ed.cursor = c.cursor;
        // Overwritten by each event. A case without events would compare a default EditResult, so
        // every list needs at least one.
        EditResult last;
        for (const InputEvent& e : c.events)
            last = line_editor_handle_input(ed, e);
        EXPECT_EQ(ed.text, c.want_text) << c.name;
        EXPECT_EQ(ed.cursor, c.want_cursor) << c.name;
        EXPECT_EQ(last.kind, c.want_result) << c.name;
        EXPECT_EQ(ed.kill_ring, c.want_kills) << c.name;
    }
}

// A key that can't move the cursor or change the text gives Ignored, as Left at 0 or Right at the
// end do. Home and End work on the line around the cursor: in "ab\ncd" Home goes from 4 to 3, just
// after the newline.
TEST(LineEditor, InsertAndMove)
{
    // Word moves first cross white space and then one word. In "one  two", Alt-B goes from 8 to 5;
    // the next move crosses the two spaces to 3 and then "one" to 0. Forward, the move from 3
    // crosses to 5 and ends at 8. With nothing but white space ahead the move runs to the end, as
    // "a   " from 1 to 4.
    run_cases({
        {"type at end", "", 0, typed("héllo"), "héllo", 6, R::Changed, {}},
        {"type in middle", "ac", 1, {ch('b')}, "abc", 2, R::Changed, {}},
        {"shift alone types", "", 0, {ch('A', MOD_SHIFT)}, "A", 1, R::Changed, {}},
        {"ctrl alt char ignored", "a", 1, {ch('x', MOD_CTRL | MOD_ALT)}, "a", 1, R::Ignored, {}},
        {"wide char", "", 0, {ch(0x1F600)}, "\xF0\x9F\x98\x80", 4, R::Changed, {}},
        {"home to line start", "ab\ncd", 4, {key(KeyTag::Home)}, "ab\ncd", 3, R::Changed, {}},
        {"ctrl a at start ignored", "ab", 0, {ctrl('a')}, "ab", 0, R::Ignored, {}},
        {"end to line end", "ab\ncd", 0, {ctrl('e')}, "ab\ncd", 2, R::Changed, {}},
        {"left over two-byte char", "aé", 3, {key(KeyTag::Left)}, "aé", 1, R::Changed, {}},
        {"left at 0 ignored", "a", 0, {ctrl('b')}, "a", 0, R::Ignored, {}},
        {"right", "é", 0, {key(KeyTag::Right)}, "é", 2, R::Changed, {}},
        {"right at end ignored", "a", 1, {key(KeyTag::Right)}, "a", 1, R::Ignored, {}},
        {"word start", "one  two", 8, {alt('b')}, "one  two", 5, R::Changed, {}},
        {"word start twice", "one  two", 8, {alt('b'), key(KeyTag::Left, MOD_CTRL)}, "one  two", 0, R::Changed, {}},
        {"word start alt capital", "ab cd", 5, {alt('B')}, "ab cd", 3, R::Changed, {}},
        {"word start over white only", "   x", 3, {alt('b')}, "   x", 0, R::Changed, {}},
        {"word end", "one  two", 0, {alt('f')}, "one  two", 3, R::Changed, {}},
        {"word end skips space", "one  two", 3, {key(KeyTag::Right, MOD_CTRL)}, "one  two", 8, R::Changed, {}},
        {"word end white only", "a   ", 1, {alt('f')}, "a   ", 4, R::Changed, {}},
        {"unicode white space separates words", "ab\xE3\x80\x80" "cd", 8, {alt('b')}, "ab\xE3\x80\x80" "cd", 5, R::Changed, {}},
        {"tab and insert ignored", "a", 1, {key(KeyTag::Tab), key(KeyTag::Insert)}, "a", 1, R::Ignored, {}},
        {"other ctrl ignored", "a", 1, {ctrl('x')}, "a", 1, R::Ignored, {}},
        {"alt left ignored", "ab cd", 5, {key(KeyTag::Left, MOD_ALT)}, "ab cd", 5, R::Ignored, {}},
    });
}

// Several keys depend on the text around them. Ctrl-D deletes after the cursor, is ignored at the
// end of a text and reports EmptyEof when there is no text; Ctrl-C clears a text and reports
// EmptyInterrupt without one. Plain Enter submits wherever the cursor stands, but not a text of
// spaces alone.
TEST(LineEditor, DeleteAndNewlines)
{
    // Deletion takes a whole character: Backspace in "aé" at 3 removes two bytes and leaves the
    // cursor at 1. A backslash just before the cursor turns Enter into a newline that replaces it,
    // so "a\\" at 2 becomes "a\n" with the cursor still at 2.
    run_cases({
        {"backspace", "aé", 3, {key(KeyTag::Backspace)}, "a", 1, R::Changed, {}},
        {"ctrl h", "ab", 2, {ctrl('h')}, "a", 1, R::Changed, {}},
        {"backspace at 0 ignored", "ab", 0, {key(KeyTag::Backspace)}, "ab", 0, R::Ignored, {}},
        {"delete", "aé", 1, {key(KeyTag::Delete)}, "a", 1, R::Changed, {}},
        {"ctrl d deletes after", "ab", 0, {ctrl('d')}, "b", 0, R::Changed, {}},
        {"ctrl d at end ignored", "ab", 2, {ctrl('d')}, "ab", 2, R::Ignored, {}},
        {"ctrl d on empty is eof", "", 0, {ctrl('d')}, "", 0, R::EmptyEof, {}},
        {"ctrl c clears", "abc", 1, {ctrl('c')}, "", 0, R::Changed, {}},
        {"ctrl c on empty interrupts", "", 0, {ctrl('c')}, "", 0, R::EmptyInterrupt, {}},
        {"ctrl j newline", "ab", 1, {ctrl('j')}, "a\nb", 2, R::Changed, {}},
        {"shift enter newline", "ab", 2, {key(KeyTag::Enter, MOD_SHIFT)}, "ab\n", 3, R::Changed, {}},
        {"alt enter newline", "ab", 2, {key(KeyTag::Enter, MOD_ALT)}, "ab\n", 3, R::Changed, {}},
        {"backslash enter continues", "a\\", 2, {key(KeyTag::Enter)}, "a\n", 2, R::Changed, {}},
        {"spaces only enter ignored", "   ", 3, {key(KeyTag::Enter)}, "   ", 3, R::Ignored, {}},
        {"enter submits", "hi", 1, {key(KeyTag::Enter)}, "", 0, R::Submit, {}},
    });
}

// Kills in a row grow one ring entry, and its text keeps the order it had in the line: backward
// kills go in front and forward kills behind. "abcd" at 2 with Ctrl-U then Ctrl-K gives the one
// entry "abcd". A move between them starts a new entry, giving "ab" and "cd".
TEST(LineEditor, KillsAndYanks)
{
    // Yank pop replaces the text just yanked. From "one two", Ctrl-W leaves "one ", Left goes to
    // 3, and Ctrl-W leaves " " with the ring {"two", "one"}. Ctrl-Y gives "one " and Alt-Y swaps
    // that for "two ". After another key there is nothing to swap, so Alt-Y inserts the newest
    // entry: with the cursor moved to 2, "one " becomes "ononee ".
    run_cases({
        {"ctrl w twice collects", "one two three", 13, {ctrl('w'), ctrl('w')}, "one ", 4, R::Changed, {"two three"}},
        {"ctrl w twice then yank", "one two three", 13, {ctrl('w'), ctrl('w'), ctrl('y')}, "one two three", 13, R::Changed, {"two three"}},
        {"ctrl k before newline ignored", "ab\ncd", 2, {ctrl('k')}, "ab\ncd", 2, R::Ignored, {}},
        {"ctrl k to line end", "ab\ncd", 0, {ctrl('k')}, "\ncd", 0, R::Changed, {"ab"}},
        {"ctrl u then ctrl k one entry", "abcd", 2, {ctrl('u'), ctrl('k')}, "", 0, R::Changed, {"abcd"}},
        {"move between kills splits", "abcd", 2, {ctrl('u'), key(KeyTag::End), key(KeyTag::Home), ctrl('k')}, "", 0, R::Changed, {"ab", "cd"}},
        {"ctrl u stays on its line", "ab\ncd", 5, {ctrl('u')}, "ab\n", 3, R::Changed, {"cd"}},
        {"alt d forward word", "ab cd", 0, {alt('d'), alt('d')}, "", 0, R::Changed, {"ab cd"}},
        {"ctrl delete", "ab cd", 2, {key(KeyTag::Delete, MOD_CTRL)}, "ab", 2, R::Changed, {" cd"}},
        {"alt backspace", "ab cd", 5, {key(KeyTag::Backspace, MOD_ALT)}, "ab ", 3, R::Changed, {"cd"}},
        {"empty kill ignored", "ab", 0, {ctrl('w')}, "ab", 0, R::Ignored, {}},
        {"yank empty ring ignored", "ab", 0, {ctrl('y')}, "ab", 0, R::Ignored, {}},
        {"yank pop cycles", "one two", 7,
         {ctrl('w'), key(KeyTag::Left), ctrl('w'), ctrl('y'), alt('y')}, "two ", 3, R::Changed, {"two", "one"}},
        {"yank pop wraps around", "one two", 7,
         {ctrl('w'), key(KeyTag::Left), ctrl('w'), ctrl('y'), alt('y'), alt('y')}, "one ", 3, R::Changed, {"two", "one"}},
        {"yank pop after a move yanks newest", "one two", 7,
         {ctrl('w'), key(KeyTag::Left), ctrl('w'), ctrl('y'), key(KeyTag::Left), alt('y')}, "ononee ", 5, R::Changed, {"two", "one"}},
        {"yank pop with one entry yanks again", "ab", 2, {ctrl('w'), ctrl('y'), alt('y')}, "abab", 4, R::Changed, {"ab"}},
        {"yank pop after typing yanks newest", "one two", 7,
         {ctrl('w'), key(KeyTag::Left), ctrl('w'), ctrl('y'), ch('x'), alt('y')}, "onexone ", 7, R::Changed, {"two", "one"}},
    });
}

TEST(LineEditor, KillRingKeepsNewestEight)
{
    LineEditor ed;
    for (int i = 0; i < 10; ++i) {
        // Replacing the text puts the cursor at its end, so Ctrl-U kills all of it. It also comes
        // between two kills, which keeps each of them an entry of its own.
        line_editor_replace_text(ed, "w" + std::to_string(i));
        line_editor_handle_key(ed, KeyEvent{KeyCode::character('u'), MOD_CTRL});
    }
    // Ten kills go in, w0 to w9, and the two oldest fall out, which leaves w2 in front. This is an
    // ASSERT because front() and back() below must not be called on an empty ring.
    ASSERT_EQ(ed.kill_ring.size(), 8u);
    EXPECT_EQ(ed.kill_ring.front(), "w2");
    EXPECT_EQ(ed.kill_ring.back(), "w9");
}

// Typing is cut into undo steps where words and white space meet: "ab cd" makes "ab", " " and
// "cd", so three undos empty it and a fourth is ignored. Deletes in a row form one step, while a
// move between typed characters starts a new one.
TEST(LineEditor, UndoRedoBoundaries)
{
    const InputEvent z = ctrl('z');
    // A change made after an undo drops the redo steps, so Alt-Z after typing "c" is ignored. Undo
    // brings back the text and cursor but not the kill ring: "two" stays in the ring after its
    // kill is undone.
    run_cases({
        {"undo a word", "", 0, join({typed("ab cd"), {z}}), "ab ", 3, R::Changed, {}},
        {"undo white run", "", 0, join({typed("ab cd"), {z, z}}), "ab", 2, R::Changed, {}},
        {"undo first word", "", 0, join({typed("ab cd"), {z, z, z}}), "", 0, R::Changed, {}},
        {"fourth undo ignored", "", 0, join({typed("ab cd"), {z, z, z, z}}), "", 0, R::Ignored, {}},
        {"ctrl underscore undoes", "", 0, join({typed("ab"), {ctrl('_')}}), "", 0, R::Changed, {}},
        {"redo with alt z", "", 0, join({typed("ab cd"), {z, z, alt('z')}}), "ab ", 3, R::Changed, {}},
        {"redo with ctrl shift z", "", 0, join({typed("ab cd"), {z, ch('z', MOD_CTRL | MOD_SHIFT)}}), "ab cd", 5, R::Changed, {}},
        {"redo empty ignored", "ab", 2, {alt('z')}, "ab", 2, R::Ignored, {}},
        {"deletes group", "abcd", 4, {key(KeyTag::Backspace), key(KeyTag::Backspace), z}, "abcd", 4, R::Changed, {}},
        {"move splits typing", "", 0, join({typed("ab"), {key(KeyTag::Left)}, typed("x"), {z}}), "ab", 1, R::Changed, {}},
        {"typing after undo drops redo", "", 0, join({typed("ab"), {z}, typed("c"), {alt('z')}}), "c", 1, R::Ignored, {}},
        {"clear is undoable", "abc", 1, {ctrl('c'), z}, "abc", 1, R::Changed, {}},
        {"kill then undo", "one two", 7, {ctrl('w'), z}, "one two", 7, R::Changed, {"two"}},
        {"multi-line undo of newline", "ab", 2, {ctrl('j'), z}, "ab", 2, R::Changed, {}},
    });
}

// Each replacement saves the text before it, so 70 of them save "", t0, up to t68. Keeping 64
// drops the six oldest, "" and t0 to t4, and the last undo therefore ends on t5.
TEST(LineEditor, UndoKeepsNewest64Steps)
{
    LineEditor ed;
    for (int i = 0; i < 70; ++i)
        line_editor_replace_text(ed, "t" + std::to_string(i));
    int undone = 0;
    // The loop needs an undo with no steps left to give something other than Changed; otherwise it
    // would not end.
    while (line_editor_handle_key(ed, KeyEvent{KeyCode::character('z'), MOD_CTRL}).kind == R::Changed)
        ++undone;
    EXPECT_EQ(undone, 64);
    EXPECT_EQ(ed.text, "t5");
}

// Undo and redo hand the same buffers back and forth; every state comes back whole, and the
// steps go on working once the ring has gone round.
TEST(LineEditor, UndoAndRedoGoBackAndForthThroughEveryStep)
{
    LineEditor ed;
    const KeyEvent undo{KeyCode::character('z'), MOD_CTRL};
    const KeyEvent redo{KeyCode::character('z'), console::MOD_ALT};
    // Length and letter both depend on i, so a state with a wrong or cut buffer fails the
    // comparison. Text 0 is empty like the editor's first text and records nothing. That leaves 69
    // saved states, "" and texts 1 to 68, of which the newest 64 start at text 5.
    for (int i = 0; i < 70; ++i)
        line_editor_replace_text(ed, std::string(size_t(i) * 1000, char('a' + i % 26)));
    // Uses up all the steps that are kept, which ends on text 5: 5000 times "f".
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(line_editor_handle_key(ed, undo).kind, R::Changed);
    EXPECT_EQ(ed.text, std::string(5000, 'f'));
    // As many redos as undos must lead back to the last text, number 69. One more has nothing to
    // bring back and is ignored.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(line_editor_handle_key(ed, redo).kind, R::Changed);
    EXPECT_EQ(ed.text, std::string(69000, char('a' + 69 % 26)));
    EXPECT_EQ(line_editor_handle_key(ed, redo).kind, R::Ignored);
    // An undo after the full way back must give text 68, which shows that the redos refilled the
    // undo steps.
    line_editor_handle_key(ed, undo);
    EXPECT_EQ(ed.text, std::string(68000, char('a' + 68 % 26)));
}

// The steps are pushed by hand with cursors that don't fit their texts. Undo takes the newest
// first: 9 is past the end of "ab" and becomes 2. Then 1 lies inside the two bytes of "é" and goes
// back to 0, not forward.
TEST(LineEditor, UndoCursorStaysOnACharacterBoundary)
{
    LineEditor ed;
    editor_push_undo(ed.undo, "é", 1);
    editor_push_undo(ed.undo, "ab", 9);
    ed.text = "x";
    ed.cursor = 1;
    line_editor_handle_key(ed, KeyEvent{KeyCode::character('z'), MOD_CTRL});
    EXPECT_EQ(ed.cursor, 2u);
    line_editor_handle_key(ed, KeyEvent{KeyCode::character('z'), MOD_CTRL});
    EXPECT_EQ(ed.text, "é");
    EXPECT_EQ(ed.cursor, 0u);
}

// Rows are matched by column in cells, and the column aimed for outlives a shorter row. In
// "abcd\nx\nabcd" at 11 the column is 4; the first Up stops at 6, the end of "x", and the second
// reaches 4 again. End between the two drops the goal, so Up goes from column 1 to offset 1.
TEST(LineEditor, VerticalMovesAcrossLinesAndRows)
{
    const InputEvent up = key(KeyTag::Up), down = key(KeyTag::Down);
    // A wide character isn't split: Down from column 1 falls on the second cell of the first wide
    // character and lands at its start, offset 3. Without history, Up on the first row and Down on
    // the last are ignored.
    run_cases({
        {"up keeps column", "abcd\nxy", 6, {up}, "abcd\nxy", 1, R::Changed, {}},
        {"up to shorter line end", "ab\nwxyz", 7, {up}, "ab\nwxyz", 2, R::Changed, {}},
        {"goal column kept", "abcd\nx\nabcd", 11, {up, up}, "abcd\nx\nabcd", 4, R::Changed, {}},
        {"goal column cleared by other key", "abcd\nx\nabcd", 11, {up, key(KeyTag::End), up}, "abcd\nx\nabcd", 1, R::Changed, {}},
        {"down to next line", "abc\nxyz", 1, {down}, "abc\nxyz", 5, R::Changed, {}},
        {"wide chars fit by cells", "ab\n\xE4\xB8\x80\xE4\xB8\x80", 1, {down}, "ab\n\xE4\xB8\x80\xE4\xB8\x80", 3, R::Changed, {}},
        {"down on last row without history", "ab", 0, {down}, "ab", 0, R::Ignored, {}},
        {"up on first row without history", "ab", 2, {up}, "ab", 2, R::Ignored, {}},
    });
}

TEST(LineEditor, VerticalMovesWithinAWrappedLine)
{
    LineEditor ed;
    // With four cells to a row the rows start at offsets 0, 4 and 8. Offset 9 is column 1 of the
    // last row, so the two moves up give 5 and 1.
    ed.wrap_width = 4;
    ed.text = "abcdefghij";  // rows "abcd", "efgh", "ij"
    ed.cursor = 9;
    const KeyEvent up{KeyCode::plain(KeyTag::Up), MOD_NONE};
    const KeyEvent down{KeyCode::plain(KeyTag::Down), MOD_NONE};
    EXPECT_EQ(line_editor_handle_key(ed, up).kind, R::Changed);
    EXPECT_EQ(ed.cursor, 5u);
    EXPECT_EQ(line_editor_handle_key(ed, up).kind, R::Changed);
    EXPECT_EQ(ed.cursor, 1u);
    // From column 1 of the first row to the last row; then at the end of the middle row the
    // cursor stays in that row instead of landing at the next row's start.
    EXPECT_EQ(line_editor_handle_key(ed, down).kind, R::Changed);
    EXPECT_EQ(ed.cursor, 5u);
    // The moves above left a goal column behind. It is dropped here because the cursor is then set
    // by hand, to the last character of the first row.
    ed.goal_col.reset();
    ed.cursor = 3;
    line_editor_handle_key(ed, KeyEvent{KeyCode::plain(KeyTag::Right), MOD_NONE});
    EXPECT_EQ(ed.cursor, 4u);  // the first position of row 2
    line_editor_handle_key(ed, up);
    EXPECT_EQ(ed.cursor, 0u);
    ed.cursor = 2;
    // A goal wider than the row must stop at the row's last position. "efgh" holds offsets 4 to 7,
    // so Down gives 7.
    ed.goal_col = 9;
    line_editor_handle_key(ed, down);
    EXPECT_EQ(ed.cursor, 7u);  // 8 would be the next row's start
}

TEST(LineEditor, HistoryBrowsing)
{
    LineEditor ed;
    // The newest entry is last, so the first Up shows "y" and the second "x". Up on the oldest
    // entry is ignored and leaves the text alone.
    ed.history = {"x", "y"};
    ed.text = "draft";
    ed.cursor = 2;
    const KeyEvent up{KeyCode::plain(KeyTag::Up), MOD_NONE};
    const KeyEvent down{KeyCode::plain(KeyTag::Down), MOD_NONE};
    // The cursor sits on the first row of "draft": Up goes to history at once.
    EXPECT_EQ(line_editor_handle_key(ed, up).kind, R::Changed);
    EXPECT_EQ(ed.text, "y");
    EXPECT_TRUE(ed.browsing);
    EXPECT_EQ(line_editor_handle_key(ed, up).kind, R::Changed);
    EXPECT_EQ(ed.text, "x");
    EXPECT_EQ(line_editor_handle_key(ed, up).kind, R::Ignored);
    EXPECT_EQ(ed.text, "x");
    EXPECT_EQ(line_editor_handle_key(ed, down).kind, R::Changed);
    EXPECT_EQ(ed.text, "y");
    // Going down past the newest entry brings back the draft saved by the first Up and ends
    // browsing. The cursor goes to the draft's end, 5, and not to 2 where it was before.
    EXPECT_EQ(line_editor_handle_key(ed, down).kind, R::Changed);
    EXPECT_EQ(ed.text, "draft");
    EXPECT_EQ(ed.cursor, 5u);
    EXPECT_FALSE(ed.browsing);
    EXPECT_EQ(line_editor_handle_key(ed, down).kind, R::Ignored);
    // A deletion ends browsing, typing does not.
    line_editor_handle_key(ed, up);
    line_editor_handle_key(ed, KeyEvent{KeyCode::character('!'), MOD_NONE});
    EXPECT_TRUE(ed.browsing);
    EXPECT_EQ(ed.text, "y!");
    line_editor_handle_key(ed, KeyEvent{KeyCode::plain(KeyTag::Backspace), MOD_NONE});
    EXPECT_FALSE(ed.browsing);
}

TEST(LineEditor, SubmissionAndHistory)
{
    LineEditor ed;
    for (char c : std::string("hi"))
        line_editor_handle_key(ed, KeyEvent{KeyCode::character(char32_t(c)), MOD_NONE});
    // Submitting hands out the text in the result, adds it to the history, counts it, and empties
    // both undo and redo, so a sent text can't be brought back by an undo.
    const EditResult r = line_editor_handle_key(ed, KeyEvent{KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_EQ(r, (EditResult{R::Submit, "hi"}));
    EXPECT_EQ(ed.history, std::vector<std::string>{"hi"});
    EXPECT_EQ(ed.submit_count, 1u);
    EXPECT_TRUE(ed.undo.empty());
    EXPECT_TRUE(ed.redo.empty());
    line_editor_replace_text(ed, "hi");
    line_editor_handle_key(ed, KeyEvent{KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_EQ(ed.history.size(), 1u);  // a repeat of the newest entry
    // This text is sent in full, leading spaces included, but is missing from the history checked
    // below. "/roles" is kept there, so the match is on the whole word "/role" and not on its
    // first letters.
    line_editor_replace_text(ed, "  /role planner");
    EXPECT_EQ(line_editor_take_submission(ed), (EditResult{R::Submit, "  /role planner"}));
    line_editor_replace_text(ed, "/roles");
    EXPECT_EQ(line_editor_take_submission(ed).kind, R::Submit);
    line_editor_replace_text(ed, " \n ");
    EXPECT_EQ(line_editor_take_submission(ed).kind, R::Ignored);
    EXPECT_EQ(ed.history, (std::vector<std::string>{"hi", "/roles"}));
    // "hi" twice, the "/role" line and "/roles" are counted, whether or not the history took them.
    // The text of white space alone was ignored and isn't counted.
    EXPECT_EQ(ed.submit_count, 4u);
}

TEST(LineEditor, PastesAndPlaceholders)
{
    // The final newline ends the eighth line and doesn't start a ninth, so this counts as 8 lines.
    const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8\n";
    const std::string long_line(1200, 'x');
    const std::string three(333, 'a');
    // 333 + 1 + 333 + 1 + 331 = 999, one short of the size that becomes a placeholder, and on
    // three lines, well under the eight that would do so too.
    const std::string three_lines = three + "\n" + three + "\n" + std::string(331, 'a');  // 999 bytes
    ASSERT_EQ(three_lines.size(), 999u);
    // A paste of eight lines or of 1000 bytes becomes a placeholder; anything smaller is inserted.
    // The label gives lines when there are several, else characters. It ends at 21 and not 20
    // because "·" takes two bytes. Inserted text is cleaned first: CRLF and a lone CR become a
    // newline, a tab becomes four spaces, and control characters get a visible form.
    run_cases({
        {"eight lines", "", 0, {paste(eight)}, "[paste #1 · 8 lines]", 21, R::Changed, {}},
        {"long line", "", 0, {paste(long_line)}, "[paste #1 · 1200 chars]", 24, R::Changed, {}},
        {"999 bytes inserted", "", 0, {paste(three_lines)}, three_lines, 999, R::Changed, {}},
        {"second numbered 2", "", 0, {paste(eight), paste(long_line)}, "[paste #1 · 8 lines][paste #2 · 1200 chars]", 45, R::Changed, {}},
        {"crlf and tabs", "", 0, {paste("a\r\nb\rc\td")}, "a\nb\nc    d", 10, R::Changed, {}},
        {"controls shown", "", 0, {paste("a\x1b[31mb\xC2\x9B")}, "a^[[31mb\xEF\xBF\xBD", 11, R::Changed, {}},
        {"format chars kept", "", 0, {paste("a\xE2\x80\x8B" "b")}, "a\xE2\x80\x8B" "b", 5, R::Changed, {}},
        {"empty paste ignored", "a", 1, {paste("")}, "a", 1, R::Ignored, {}},
        {"backspace removes placeholder", "", 0, {paste(eight), key(KeyTag::Backspace)}, "", 0, R::Changed, {}},
        {"left jumps placeholder", "", 0, {paste(eight), key(KeyTag::Left)}, "[paste #1 · 8 lines]", 0, R::Changed, {}},
        {"right jumps placeholder", "", 0, {paste(eight), key(KeyTag::Home), key(KeyTag::Right)}, "[paste #1 · 8 lines]", 21, R::Changed, {}},
        {"delete inside placeholder", "", 0, {paste(eight), key(KeyTag::Home), key(KeyTag::Right), ch('!'), key(KeyTag::Home), key(KeyTag::Delete)}, "!", 0, R::Changed, {}},
        {"undo of paste", "ab", 1, {paste(eight), ctrl('z')}, "ab", 1, R::Changed, {}},
        {"1000 bytes on one line", "", 0, {paste(std::string(1000, 'y'))}, "[paste #1 · 1000 chars]", 24, R::Changed, {}},
        {"few long lines", "", 0, {paste(std::string(600, 'y') + "\n" + std::string(600, 'z'))}, "[paste #1 · 2 lines]", 21, R::Changed, {}},
        {"chars counted not bytes", "", 0, {paste(std::string(1000, 'y') + "é")}, "[paste #1 · 1001 chars]", 24, R::Changed, {}},
        {"lone cr lines count", "", 0, {paste("1\r2\r3\r4\r5\r6\r7\r8")}, "[paste #1 · 8 lines]", 21, R::Changed, {}},
        {"seven lines inserted", "", 0, {paste("1\n2\n3\n4\n5\n6\n7\n")}, "1\n2\n3\n4\n5\n6\n7\n", 14, R::Changed, {}},
    });
}

// A placeholder counts as one character that is not white space: word moves, row moves and kills
// end at its edges, so a typed character never lands inside it.
TEST(LineEditor, MovesAndKillsTakeAPlaceholderWhole)
{
    const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8\n";
    const std::string chip = "[paste #1 · 8 lines]";
    const InputEvent word_left = key(KeyTag::Left, MOD_CTRL), word_right = key(KeyTag::Right, MOD_CTRL);
    const InputEvent right = key(KeyTag::Right), up = key(KeyTag::Up), down = key(KeyTag::Down);
    // "abcdefgh" and its newline take offsets 0 to 8, so the second line starts at 9 and its chip
    // at 11. Down from column 5 would fall inside the chip and lands at 11 instead. A chip right
    // after "ab" belongs to the same word, so Ctrl-Left crosses both and ends at 0.
    run_cases({
        {"ctrl left over the chip and the word it joins", "", 0, join({typed("ab"), {paste(eight), word_left}}), "ab" + chip, 0, R::Changed, {}},
        {"alt b stops at the chip after a space", "", 0, join({typed("ab "), {paste(eight), alt('b')}}), "ab " + chip, 3, R::Changed, {}},
        {"a character typed after ctrl left goes before the chip", "", 0, join({typed("x "), {paste(eight), word_left, ch('!')}}),
         "x !" + chip, 3, R::Changed, {}},
        {"ctrl right over the chip", "", 0, join({{paste(eight)}, typed(" z"), {key(KeyTag::Home), word_right}}), chip + " z", 21, R::Changed, {}},
        {"alt f from before the chip", "", 0, join({typed("a "), {paste(eight)}, typed(" z"), {key(KeyTag::Home), alt('f'), alt('f')}}),
         "a " + chip + " z", 23, R::Changed, {}},
        {"ctrl w kills the chip whole", "", 0, join({typed("ab "), {paste(eight), ctrl('w')}}), "ab ", 3, R::Changed, {chip}},
        {"alt d kills the chip whole", "", 0, join({{paste(eight)}, typed(" z"), {key(KeyTag::Home), alt('d')}}), " z", 0, R::Changed, {chip}},
        {"down into the chip lands at its start", "", 0,
         join({typed("abcdefgh"), {ctrl('j')}, typed("xy"), {paste(eight), ctrl('a'), up, right, right, right, right, right, down}}),
         "abcdefgh\nxy" + chip, 11, R::Changed, {}},
        {"up into the chip lands at its start", "", 0,
         join({typed("xy"), {paste(eight), ctrl('j')}, typed("abcdefgh"), {ctrl('a'), right, right, right, right, right, up}}),
         "xy" + chip + "\nabcdefgh", 2, R::Changed, {}},
    });
}

// The lines of a paste still go out when its placeholder comes back by an undo after the whole
// text was replaced, or by a yank after the line it was killed from was sent.
TEST(LineEditor, APlaceholderBroughtBackByUndoOrYankStillSendsThePaste)
{
    const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8\n";
    const KeyEvent enter{KeyCode::plain(KeyTag::Enter), MOD_NONE};
    {
        LineEditor ed;
        line_editor_handle_input(ed, paste(eight));
        // The placeholder is now gone from the text and lives on in an undo step alone. The stored
        // paste must outlast this, or the submission below would send the label in place of the
        // eight lines.
        line_editor_replace_text(ed, "written in the editor");
        line_editor_handle_input(ed, ctrl('z'));
        EXPECT_EQ(ed.text, "[paste #1 · 8 lines]");
        EXPECT_EQ(line_editor_handle_key(ed, enter), (EditResult{R::Submit, eight}));
    }
    {
        LineEditor ed;
        for (const InputEvent& e : typed("see "))
            line_editor_handle_input(ed, e);
        line_editor_handle_input(ed, paste(eight));
        // Moves "see " and the placeholder into the kill ring as one entry. Sending "first" must
        // then leave the stored paste alone, since the yank after it brings the label back into a
        // new text.
        line_editor_handle_input(ed, ctrl('u'));
        for (const InputEvent& e : typed("first"))
            line_editor_handle_input(ed, e);
        EXPECT_EQ(line_editor_handle_key(ed, enter), (EditResult{R::Submit, "first"}));
        line_editor_handle_input(ed, ctrl('y'));
        EXPECT_EQ(line_editor_handle_key(ed, enter), (EditResult{R::Submit, "see " + eight}));
    }
}

TEST(LineEditor, PlaceholdersExpandOnSubmission)
{
    LineEditor ed;
    const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8";
    InputEvent e;
    e.kind = InputKind::Paste;
    e.text = eight;
    for (char c : std::string("see "))
        line_editor_handle_key(ed, KeyEvent{KeyCode::character(char32_t(c)), MOD_NONE});
    line_editor_handle_input(ed, e);
    // A typed copy of the placeholder text is expanded too.
    line_editor_replace_text(ed, ed.text + " and [paste #1 · 8 lines]");
    const EditResult r = line_editor_handle_key(ed, KeyEvent{KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_EQ(r.text, "see " + eight + " and " + eight);
    // No kill ring entry holds the placeholder here, so the submission leaves no stored pastes
    // behind.
    EXPECT_TRUE(ed.pastes.empty());
}

TEST(LineEditor, ClickOpensAPlaceholder)
{
    LineEditor ed;
    ed.text = "ab[paste #1 · 8 lines]cd";
    // The label in the text and the stored entry must be the same string for a click to find its
    // paste. The entry is added by hand with a one-letter content.
    ed.pastes.push_back({"[paste #1 · 8 lines]", "P"});
    EXPECT_FALSE(line_editor_click_at(ed, 1));
    EXPECT_EQ(ed.cursor, 1u);
    // An offset past the end puts the cursor at the end of the text. Offset 2, next, is the first
    // byte of the placeholder and already counts as inside it.
    EXPECT_FALSE(line_editor_click_at(ed, 99));
    EXPECT_EQ(ed.cursor, ed.text.size());
    EXPECT_TRUE(line_editor_click_at(ed, 2));
    EXPECT_EQ(ed.text, "abPcd");
    EXPECT_EQ(ed.cursor, 2u);
    // Opening is one undo step. The stored paste stays after it, which is why the restored
    // placeholder can be opened a second time.
    line_editor_handle_key(ed, KeyEvent{KeyCode::character('z'), MOD_CTRL});
    EXPECT_EQ(ed.text, "ab[paste #1 · 8 lines]cd");
    // Inside the two-byte "·" the offset moves back to its first byte, still inside.
    EXPECT_TRUE(line_editor_click_at(ed, 13));
    EXPECT_EQ(ed.text, "abPcd");
}

TEST(LineEditor, ReplaceTextRecordsOnlyAChange)
{
    LineEditor ed;
    line_editor_replace_text(ed, "abc");
    EXPECT_EQ(ed.undo.size(), 1u);
    EXPECT_EQ(ed.cursor, 3u);
    // The same text again must add no undo step, or one undo would seem to do nothing.
    line_editor_replace_text(ed, "abc");
    EXPECT_EQ(ed.undo.size(), 1u);
    EXPECT_EQ(ed.last_edit, EDIT_OTHER);
}

// The text is scanned once and replaced parts aren't looked at again: "ab" with a to b and b to c
// gives "bc", not "cc". At each place the first pair in the list that matches wins, even over a
// longer one, so the order of {"ab", "2"} and {"abc", "1"} decides between "2c" and "1". An empty
// key matches nowhere.
TEST(ReplaceAllPairs, LeftToRightFirstPairWins)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string_view text;
        Pairs pairs;
        std::string want;
    } cases[] = {
        {"a-b", {}, "a-b"},
        {"abab", {{"ab", "x"}}, "xx"},
        {"abc", {{"abc", "1"}, {"ab", "2"}}, "1"},
        {"abc", {{"ab", "2"}, {"abc", "1"}}, "2c"},
        {"ab", {{"a", "b"}, {"b", "c"}}, "bc"},
        {"é!", {{"!", "?"}}, "é?"},
        {"x", {{"", "never"}}, "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_all_pairs(c.text, c.pairs), c.want) << c.text;
}

} // namespace
} // namespace quarnel::keys
