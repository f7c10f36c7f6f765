// The side question window's keys: a table of keys and what each does to the window, then the
// paths that take several keys (asking, cutting, choices, keeping and copying).

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "keys/key_outcomes.h"
#include "keys/side_question_keys.h"
#include "app/side_question_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Drives the side question window through side_question_keys, using an AppState built fresh for
// each scenario. SqFixture opens the window and replaces the services with recorders, so a
// question lands in `asked`, a notice lands in `notices`, and no worker answers. Tests that need
// an answer write it into the thread themselves, either finished through sq_whole or half done by
// setting the last exchange's text and state. The checks then read the window state, the prompt's
// own input and the returned KeyOutcome. The later thread tests also call the closing, forgetting,
// note and insertion functions directly, without a key.
KeyEvent sq_key(KeyTag tag) { return {KeyCode::plain(tag), 0}; }
KeyEvent sq_char(char32_t c, uint8_t mods = 0) { return {KeyCode::character(c), mods}; }

// Gives an exchange in BTW_WHOLE, the state that copying, keeping and closing look for; a default
// one is passed over, as the note test shows with `coming`.
app::BtwExchange sq_whole(std::string question, std::string answer)
{
    app::BtwExchange exchange;
    exchange.question = std::move(question);
    exchange.answer = std::move(answer);
    exchange.state = app::BTW_WHOLE;
    return exchange;
}

struct SqFixture {
    app::AppState state;
    SideQuestionServices services;
    std::vector<BtwRequest> asked;
    std::vector<std::string> notices;
    int menu_updates = 0;

    SqFixture()
    {
        // A closed window answers OUTCOME_NOT_HANDLED to its keys, so it has to be open before the
        // first one is sent.
        state.side_question->open = true;
        // The recorders capture this, so a fixture must stay where it was built: the lambdas of a
        // copy would still write into the original's lists.
        services.worker_spawn = [this](app::AppState&, BtwRequest request) { asked.push_back(std::move(request)); };
        services.push_notice_translated = [this](app::AppState&, std::string_view text) { notices.emplace_back(text); };
        services.command_menu_update = [this](app::AppState&) { ++menu_updates; };
    }
    app::SideQuestionState& btw() { return *state.side_question; }
    app::KeyOutcome key(KeyEvent event) { return side_question_keys(state, event, services); }
    void type(std::string_view text)
    {
        // The cast stops a byte above 127 from being sign-extended into a huge char32_t. Each byte
        // is sent as one character, so only ASCII text is typed as written.
        for (char c : text)
            key(sq_char(static_cast<unsigned char>(c)));
    }
};

TEST(SideQuestionKeys, EditingAndViewKeys)
{
    struct Case {
        const char* name;
        KeyEvent key;
        std::string input_after;
        size_t cursor_after;
        uint64_t first_row_after;
    };
    // The input "ab cd" with the cursor after "ab"; the view at row 5 of 20, page 4.
    const std::vector<Case> cases = {
        {"char", sq_char('x'), "abx cd", 3, 5},
        {"shift char", sq_char('X', console::MOD_SHIFT), "abX cd", 3, 5},
        {"backspace", sq_key(KeyTag::Backspace), "a cd", 1, 5},
        {"delete", sq_key(KeyTag::Delete), "abcd", 2, 5},
        {"left", sq_key(KeyTag::Left), "ab cd", 1, 5},
        {"right", sq_key(KeyTag::Right), "ab cd", 3, 5},
        {"home", sq_key(KeyTag::Home), "ab cd", 0, 5},
        {"end", sq_key(KeyTag::End), "ab cd", 5, 5},
        {"ctrl+a", sq_char('a', console::MOD_CTRL), "ab cd", 0, 5},
        {"ctrl+e", sq_char('e', console::MOD_CTRL), "ab cd", 5, 5},
        {"ctrl+u", sq_char('u', console::MOD_CTRL), "", 0, 5},
        {"ctrl+w", sq_char('w', console::MOD_CTRL), " cd", 0, 5},
        {"ctrl+right", {KeyCode::plain(KeyTag::Right), console::MOD_CTRL}, "ab cd", 5, 5},
        {"alt+b", sq_char('b', console::MOD_ALT), "ab cd", 0, 5},
        {"alt+f", sq_char('f', console::MOD_ALT), "ab cd", 5, 5},
        {"alt+backspace", {KeyCode::plain(KeyTag::Backspace), console::MOD_ALT}, " cd", 0, 5},
        {"other ctrl swallowed", sq_char('q', console::MOD_CTRL), "ab cd", 2, 5},
        {"up", sq_key(KeyTag::Up), "ab cd", 2, 4},
        {"down", sq_key(KeyTag::Down), "ab cd", 2, 6},
        {"page up", sq_key(KeyTag::PageUp), "ab cd", 2, 1},
        {"page down", sq_key(KeyTag::PageDown), "ab cd", 2, 9},
        {"wheel up", {KeyCode::plain(KeyTag::ScrollUp), 0}, "ab cd", 2, 2},
        {"wheel down", {KeyCode::wheel(false, 0, 0), 0}, "ab cd", 2, 8},
    };
    for (const Case& c : cases) {
        SqFixture f;
        f.btw().input = "ab cd";
        // From offset 2 the word keys act on "ab" to the left and "cd" to the right: ctrl+w leaves
        // " cd" with the cursor at 0, while ctrl+right passes the space and stops at 5.
        f.btw().cursor = 2;
        f.btw().first_row = 5;
        // With 20 rows and 4 on screen the top row may go up to 16, so no case here is clamped.
        // From 5, an arrow moves by 1 (4 or 6), a page by the 4 body rows (1 or 9) and the wheel
        // by 3 (2 or 8).
        f.btw().total_rows = 20;
        f.btw().body_rows = 4;
        f.btw().hint = "old";
        const app::KeyOutcome outcome = f.key(c.key);
        // A key that changes nothing, like ctrl+q, still counts as taken and still clears the old
        // hint.
        EXPECT_EQ(outcome.variant, OUTCOME_REDRAW) << c.name;
        EXPECT_EQ(f.btw().input, c.input_after) << c.name;
        EXPECT_EQ(f.btw().cursor, c.cursor_after) << c.name;
        EXPECT_EQ(f.btw().first_row, c.first_row_after) << c.name;
        EXPECT_TRUE(f.btw().hint.empty()) << c.name;
        EXPECT_TRUE(f.btw().open) << c.name;
        EXPECT_TRUE(f.state.input.text.empty()) << c.name; // the prompt's input is not touched
    }
}

TEST(SideQuestionKeys, DownToTheEndFollowsAgain)
{
    SqFixture f;
    f.btw().total_rows = 10;
    f.btw().body_rows = 4;
    // The last top row is 10 - 4 = 6, so one step down from 5 reaches the end and turns follow on
    // again; the step up leaves the end and turns it off.
    f.btw().first_row = 5;
    f.btw().follow = false;
    f.key(sq_key(KeyTag::Down));
    EXPECT_EQ(f.btw().first_row, 6u);
    EXPECT_TRUE(f.btw().follow);
    f.key(sq_key(KeyTag::Up));
    EXPECT_FALSE(f.btw().follow);
}

TEST(SideQuestionKeys, CtrlDGoesOnAndAClosedWindowTakesNothing)
{
    SqFixture f;
    // Ctrl+D is declined even while the window is open, unlike ctrl+q in the table above, which is
    // swallowed with a redraw.
    EXPECT_EQ(f.key(sq_char('d', console::MOD_CTRL)).variant, OUTCOME_NOT_HANDLED);
    f.btw().open = false;
    EXPECT_EQ(f.key(sq_char('x')).variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(f.btw().input.empty());
}

TEST(SideQuestionKeys, EnterAsksAndWhileStreamingKeepsTheWords)
{
    SqFixture f;
    f.btw().thread.push_back(sq_whole("first?", "yes"));
    f.type("  again?  ");
    f.key(sq_key(KeyTag::Enter));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0].question, "again?");
    // The request carries the earlier exchanges as question and answer pairs. The new question is
    // not among them, so this holds one entry while the window's thread already holds two.
    ASSERT_EQ(f.asked[0].thread.size(), 1u);
    EXPECT_EQ(f.asked[0].thread[0].second, "yes");
    EXPECT_TRUE(f.btw().input.empty());
    ASSERT_EQ(f.btw().thread.size(), 2u);
    EXPECT_EQ(f.btw().thread[1].state, app::BTW_ASKING);
    // The cancel flag exists from the moment of asking, before a single word of the answer has
    // come.
    ASSERT_TRUE(f.btw().cancel);

    // Nothing has answered the first question, so this Enter must neither send nor clear: the
    // words stay in the input for a later try.
    f.type("more");
    f.key(sq_key(KeyTag::Enter));
    EXPECT_EQ(f.btw().hint, BTW_HINT_STILL_COMING);
    EXPECT_EQ(f.btw().input, "more");
    EXPECT_EQ(f.asked.size(), 1u);
}

TEST(SideQuestionKeys, EachQuestionIsNumberedAndAStopMarksTheOneOut)
{
    SqFixture f;
    f.type("first?");
    f.key(sq_key(KeyTag::Enter));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0].number, 1u);
    // The same number goes into the request, the window and the exchange, and a stop copies it to
    // stopped_request. All of them have to agree for a stop to name the right question.
    EXPECT_EQ(f.btw().request, 1u);
    EXPECT_TRUE(f.btw().waiting);
    EXPECT_EQ(f.btw().thread.back().request, 1u);
    f.key(sq_key(KeyTag::Esc));
    EXPECT_TRUE(f.btw().stopped);
    EXPECT_EQ(f.btw().stopped_request, 1u);

    // The next question is a new number, and nothing of it is stopped.
    f.type("second?");
    f.key(sq_key(KeyTag::Enter));
    ASSERT_EQ(f.asked.size(), 2u);
    EXPECT_EQ(f.asked[1].number, 2u);
    EXPECT_FALSE(f.btw().stopped);
}

TEST(SideQuestionKeys, EnterOnAnEmptyInput)
{
    SqFixture f;
    // An empty Enter depends on the thread: with an answer in it the window stays and hints at a
    // follow-up, with none it closes.
    f.btw().thread.push_back(sq_whole("q", "a"));
    f.key(sq_key(KeyTag::Enter));
    EXPECT_EQ(f.btw().hint, BTW_HINT_FOLLOW_UP);
    EXPECT_TRUE(f.btw().open);

    SqFixture empty;
    empty.key(sq_key(KeyTag::Enter));
    EXPECT_FALSE(empty.btw().open);
}

TEST(SideQuestionKeys, WithoutAWorkerTheQuestionFailsAsNotAvailable)
{
    SqFixture f;
    // The handler has to test the service before calling it. The question still enters the thread,
    // but as failed with a note, so it is not left waiting for an answer that cannot come.
    f.services.worker_spawn = nullptr;
    f.type("q");
    f.key(sq_key(KeyTag::Enter));
    ASSERT_EQ(f.btw().thread.size(), 1u);
    EXPECT_EQ(f.btw().thread[0].state, app::BTW_FAILED);
    EXPECT_EQ(f.btw().thread[0].note, BTW_NOT_AVAILABLE);
}

TEST(SideQuestionKeys, EscCutsAStreamingAnswerThenCloses)
{
    SqFixture f;
    f.type("q");
    f.key(sq_key(KeyTag::Enter));
    // Copied before Esc because the window lets go of its own pointer when it cuts. Without this
    // copy the test could not see that the flag was raised for the worker.
    const std::shared_ptr<std::atomic<bool>> cancel = f.btw().cancel;
    f.btw().thread.back().answer = "part";
    f.btw().thread.back().state = app::BTW_WORKING;
    f.key(sq_key(KeyTag::Esc));
    EXPECT_TRUE(f.btw().open);
    EXPECT_TRUE(cancel->load());
    EXPECT_FALSE(f.btw().cancel);
    // A cut answer becomes a whole one with the mark added to its text, so nothing is left in
    // progress and the second Esc closes the window.
    EXPECT_EQ(f.btw().thread.back().state, app::BTW_WHOLE);
    EXPECT_EQ(f.btw().thread.back().answer, "part \u00B7 stopped");
    f.key(sq_key(KeyTag::Esc));
    EXPECT_FALSE(f.btw().open);

    SqFixture nothing;
    nothing.type("q");
    nothing.key(sq_key(KeyTag::Enter));
    nothing.key(sq_key(KeyTag::Esc));
    // With no text received there is nothing to separate, so the mark stands alone without the
    // dot.
    EXPECT_EQ(nothing.btw().thread.back().answer, "stopped");
}

TEST(SideQuestionKeys, ChoicesPickedAndAskedOnePerLine)
{
    SqFixture f;
    f.btw().thread.push_back(sq_whole("q", "a"));
    f.btw().choices = {"one", "two", "three"};
    f.key(sq_char('2'));
    f.key(sq_char('3'));
    // The selection is a bit mask in which choice n sets bit n - 1: picking 2 and 3 gives 0b010 |
    // 0b100 = 0b110.
    EXPECT_EQ(f.btw().selected, 0b110);
    f.key(sq_char('9')); // past the choices: typed
    EXPECT_EQ(f.btw().input, "9");
    EXPECT_EQ(f.btw().selected, 0); // an edit with text clears the selection
    // The "9" has to go first: digits pick only while the input is empty, and with text in it the
    // next "2" would be typed.
    f.key(sq_key(KeyTag::Backspace));
    f.key(sq_char('2'));
    f.key(sq_char('3'));
    f.key(sq_key(KeyTag::Enter));
    ASSERT_EQ(f.asked.size(), 1u);
    // Picked choices are joined with line breaks to form the question, whereas Tab joins them with
    // "; " for editing.
    EXPECT_EQ(f.asked[0].question, "two\nthree");
}

TEST(SideQuestionKeys, ALetterFirstMakesTheDigitsOrdinary)
{
    SqFixture f;
    f.btw().choices = {"one", "two"};
    f.type("x1");
    EXPECT_EQ(f.btw().input, "x1");
    EXPECT_EQ(f.btw().selected, 0);
}

TEST(SideQuestionKeys, TabAndEscWithChoices)
{
    SqFixture f;
    f.btw().choices = {"one", "two"};
    f.key(sq_char('1'));
    f.key(sq_char('2'));
    f.key(sq_key(KeyTag::Tab));
    EXPECT_EQ(f.btw().input, "one; two");
    // The cursor ends after the joined text: 3 + 2 + 3 = 8. The picks are cleared because they are
    // now ordinary text in the window's input.
    EXPECT_EQ(f.btw().cursor, 8u);
    EXPECT_EQ(f.btw().selected, 0);

    SqFixture g;
    g.btw().choices = {"one"};
    g.key(sq_char('1'));
    // Esc works in steps, so it drops the picks first and leaves closing to another press.
    g.key(sq_key(KeyTag::Esc));
    EXPECT_EQ(g.btw().selected, 0);
    EXPECT_TRUE(g.btw().open);
}

TEST(SideQuestionKeys, TabKeepsTheThreadInThePrompt)
{
    SqFixture none;
    none.key(sq_key(KeyTag::Tab));
    EXPECT_EQ(none.btw().hint, BTW_HINT_NOTHING_TO_KEEP);
    EXPECT_TRUE(none.state.input.text.empty());
    EXPECT_TRUE(none.btw().open);

    SqFixture f;
    f.btw().thread.push_back(sq_whole("why?", "because"));
    f.state.input.text = "see: ";
    f.state.input.cursor = 5;
    f.key(sq_key(KeyTag::Tab));
    EXPECT_FALSE(f.btw().open);
    // Keeping in the prompt empties the thread, unlike btw_close, which leaves the whole exchanges
    // in it. The block goes in at the prompt's cursor, here after "see: ", and the command menu is
    // updated once for the changed text.
    EXPECT_TRUE(f.btw().thread.empty());
    EXPECT_TRUE(f.state.input.text.starts_with("see: <btw from=\"quarnel\">"));
    EXPECT_NE(f.state.input.text.find("Q: why?\nA: because"), std::string::npos);
    EXPECT_TRUE(f.state.input.text.ends_with("</btw>"));
    EXPECT_EQ(f.menu_updates, 1);
}

TEST(SideQuestionKeys, KeepCopyAndClear)
{
    SqFixture f;
    // With no answer the outcome is a plain redraw, so the caller gets no copy request with empty
    // text.
    EXPECT_EQ(f.key(sq_char('y', console::MOD_CTRL)).variant, OUTCOME_REDRAW);
    EXPECT_EQ(f.btw().hint, BTW_HINT_NOTHING_TO_COPY);
    f.key(sq_char('k', console::MOD_CTRL));
    EXPECT_EQ(f.btw().hint, BTW_HINT_NOTHING_TO_KEEP);

    f.btw().thread.push_back(sq_whole("q", "the answer"));
    const app::KeyOutcome copy = f.key(sq_char('y', console::MOD_CTRL));
    EXPECT_EQ(copy.variant, OUTCOME_COPY);
    // The order matters to whoever reads the outcome: the text to copy comes first, the words that
    // report it second.
    EXPECT_EQ(copy.texts, (std::vector<std::string>{"the answer", "copied btw answer"}));
    EXPECT_EQ(f.btw().hint, BTW_HINT_COPIED);

    f.type("typed");
    f.key(sq_char('l', console::MOD_CTRL));
    EXPECT_TRUE(f.btw().thread.empty());
    EXPECT_TRUE(f.btw().input.empty());
    EXPECT_EQ(f.btw().hint, BTW_HINT_CLEARED);
    EXPECT_TRUE(f.btw().open);

    f.btw().thread.push_back(sq_whole("q", "kept"));
    // Ctrl+K posts the thread as a notice and closes, but leaves `kept` empty, which btw_close
    // would have filled.
    f.key(sq_char('k', console::MOD_CTRL));
    EXPECT_FALSE(f.btw().open);
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0], "btw \u203A q\n  kept");
    EXPECT_TRUE(f.btw().kept.empty()) << "the note is on the screen; nothing goes with the next message";
}

TEST(SideQuestionKeys, CtrlCClosesAtOnce)
{
    SqFixture f;
    f.type("q");
    f.key(sq_key(KeyTag::Enter));
    const std::shared_ptr<std::atomic<bool>> cancel = f.btw().cancel;
    // One press both cuts the coming answer and closes, where Esc would need two.
    f.key(sq_char('c', console::MOD_CTRL));
    EXPECT_FALSE(f.btw().open);
    EXPECT_TRUE(cancel->load());
}

TEST(SideQuestionThread, ClosingCutsTheComingAnswerAndKeepsTheWholeOnes)
{
    SqFixture f;
    f.btw().thread.push_back(sq_whole("first", "one"));
    // A blank answer is whole by its state but has nothing to pass on: it stays in the thread,
    // which ends with 2 exchanges, yet is left out of `kept`, which ends with 1.
    f.btw().thread.push_back(sq_whole("blank", " \n "));
    f.type("second");
    f.key(sq_key(KeyTag::Enter));
    const std::shared_ptr<std::atomic<bool>> cancel = f.btw().cancel;
    ASSERT_TRUE(cancel);
    f.btw().thread.back().answer = "half";
    f.btw().thread.back().state = app::BTW_WORKING;
    f.type("draft");
    f.btw().hint = std::string(BTW_HINT_FOLLOW_UP);
    // Closing drops the half answer altogether, whereas Esc would have turned it into a whole one
    // marked as stopped.
    btw_close(f.btw());
    EXPECT_FALSE(f.btw().open);
    EXPECT_TRUE(cancel->load());
    EXPECT_FALSE(f.btw().cancel);
    // What is still on its way for the dropped question is no longer waited for.
    EXPECT_FALSE(f.btw().waiting);
    ASSERT_EQ(f.btw().kept.size(), 1u);
    EXPECT_EQ(f.btw().kept[0].question, "first");
    EXPECT_EQ(f.btw().thread.size(), 2u) << "the cut exchange is gone";
    EXPECT_TRUE(f.btw().input.empty());
    EXPECT_TRUE(f.btw().hint.empty());

    // With nothing whole the thread empties and nothing is kept.
    SqFixture none;
    none.type("q");
    none.key(sq_key(KeyTag::Enter));
    btw_close_keep_thread(none.btw());
    EXPECT_TRUE(none.btw().thread.empty());
    EXPECT_TRUE(none.btw().kept.empty());
    // This variant cuts and tidies the thread but leaves `open` alone.
    EXPECT_TRUE(none.btw().open);
}

TEST(SideQuestionThread, ForgettingDropsTheKeptThread)
{
    SqFixture f;
    f.btw().thread.push_back(sq_whole("q", "a"));
    btw_close(f.btw());
    ASSERT_EQ(f.btw().kept.size(), 1u);
    // Opened again by hand because btw_close has just shut it; otherwise the last check would pass
    // even if btw_forget did not close the window.
    f.btw().open = true;
    btw_forget(f.btw());
    EXPECT_TRUE(f.btw().kept.empty());
    EXPECT_TRUE(f.btw().thread.empty());
    EXPECT_FALSE(f.btw().open);
}

TEST(SideQuestionThread, TheNoteIndentsEachLineOfEveryWholeAnswer)
{
    app::BtwExchange coming;
    coming.question = "later";
    coming.answer = "not yet";
    // The answer is trimmed and its CRLF becomes a plain line break before the two-space indent is
    // added, so "  a\r\nb\n" gives "  a\n  b" without a blank line at the end. `coming` has text
    // but is not whole, so it is skipped.
    const std::vector<app::BtwExchange> thread = {sq_whole("why?", "  a\r\nb\n"), coming, sq_whole("and?", "c")};
    EXPECT_EQ(btw_note_text(thread), "btw \u203A why?\n  a\n  b\nbtw \u203A and?\n  c");
}

TEST(SideQuestionThread, InsertingAtTheCursorMovesItPastTheText)
{
    struct Case {
        std::string text;
        size_t cursor;
        std::string expected;
        size_t after;
    };
    // The cursor counts bytes. At 1 in "ab" it moves to 1 + 3 = 4; 9 is past the end, so it is
    // clamped to 2 and ends at 5. In the last case 1 falls inside the two-byte é, so it steps back
    // to 0 and ends at 3, leaving the character intact.
    for (const Case& c : {Case{"ab", 1, "a[x]b", 4}, Case{"", 0, "[x]", 3}, Case{"ab", 9, "ab[x]", 5},
                          Case{"\u00E9z", 1, "[x]\u00E9z", 3}}) {
        app::AppState state;
        state.input.text = c.text;
        state.input.cursor = c.cursor;
        input_insert_at_cursor(state, "[x]");
        EXPECT_EQ(state.input.text, c.expected) << c.text << " at " << c.cursor;
        EXPECT_EQ(state.input.cursor, c.after) << c.text << " at " << c.cursor;
    }
}

} // namespace
} // namespace quarnel::keys
