// The question window's keys: pages and tabs, choosing and typing, the review page, the startup
// and offer modes, stop-only windows, and the guards against a window with nothing to step over.

#include <gtest/gtest.h>

#include "keys/inquiry_keys.h"

namespace quarnel::keys {
namespace {

using app::Inquiry;
using app::InquiryMode;
using app::InquiryOutcomeKind;
using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Feeds key events one at a time to an Inquiry built in memory and checks both the outcome
// returned and the state left behind. A key changes the Inquiry it is given, so the order of
// presses within a test matters: a later check relies on the cursor, text and choices left by
// earlier keys. Some tests set current, cursor or review_cursor directly to reach a page or row
// without the keys leading there. Choices are bit masks, option 1 being bit 0, so 0b101 means
// options 1 and 3.
KeyEvent ik(KeyTag tag, uint8_t mods = 0) { return KeyEvent{KeyCode::plain(tag), mods}; }
KeyEvent ic(char32_t c, uint8_t mods = 0) { return KeyEvent{KeyCode::character(c), mods}; }

// Unless options_only is set, a free row follows the options, so its cursor index equals the
// option count: with two options, rows 0 and 1 are options and row 2 takes typed text.
app::InquiryQuestion iq_question(std::string header, size_t options, bool multi = false, bool options_only = false)
{
    app::InquiryQuestion q;
    q.header = std::move(header);
    q.text = "Which?";
    // Labels count from 1, cursor and mask bits from 0: "opt2" is cursor 1 and mask 0b10.
    for (size_t i = 0; i < options; ++i)
        q.options.push_back({"opt" + std::to_string(i + 1), ""});
    q.multi = multi;
    q.options_only = options_only;
    return q;
}

// Fills the Inquiry directly instead of going through inquiry_state_new, so a test can also build
// a window the opener would refuse, such as one without options. What isn't set here keeps its
// default; the tests count on starting at question 0, row 0.
Inquiry iq_window(InquiryMode mode, std::vector<app::InquiryQuestion> questions)
{
    Inquiry inquiry;
    inquiry.mode = mode;
    inquiry.questions = std::move(questions);
    return inquiry;
}

// Keeps only the kind of outcome. Tests that need the answers, the mask or the command call
// inquiry_handle_key themselves.
InquiryOutcomeKind press(Inquiry& inquiry, const KeyEvent& key) { return inquiry_handle_key(inquiry, key).kind; }

// Sends one key per byte, so the text must be ASCII; a multi-byte character would arrive as
// several wrong code points. Outcomes are dropped, so a key that closes the window would go
// unnoticed here.
void type(Inquiry& inquiry, std::string_view text)
{
    for (char c : text)
        press(inquiry, ic(char32_t(c)));
}

// With one question there is no other page for Tab to reach and no review page: Enter on row 1
// both chooses option 2, mask 0b10, and submits.
TEST(InquiryKeys, SingleQuestionSubmitsAtOnceAndTabDoesNothing)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("Pick", 3)});
    EXPECT_EQ(press(inquiry, ik(KeyTag::Tab)), InquiryOutcomeKind::Stay);
    EXPECT_EQ(inquiry.current, 0u);
    press(inquiry, ik(KeyTag::Down));
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Submitted);
    EXPECT_EQ(out.answers, (std::vector<app::InquiryAnswer>{{0b10, ""}}));
}

TEST(InquiryKeys, UpAndDownWrapOverTheRowsWithTheFreeRow)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("Pick", 2)});
    // Three rows, two options and the free row: one step up from row 0 lands on row 2, and one
    // step down from there returns to 0.
    press(inquiry, ik(KeyTag::Up));
    EXPECT_EQ(inquiry.questions[0].cursor, 2); // the free row
    press(inquiry, ik(KeyTag::Down));
    EXPECT_EQ(inquiry.questions[0].cursor, 0);
}

TEST(InquiryKeys, TypingMovesToTheFreeRowAndReplacesTheChoice)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("A", 2), iq_question("B", 2)});
    press(inquiry, ik(KeyTag::Enter)); // option 1 of A, on to B
    EXPECT_EQ(inquiry.current, 1u);
    press(inquiry, ik(KeyTag::Left));
    EXPECT_EQ(inquiry.current, 0u);
    // Space on a single choice is typed; the typed answer clears the option on Enter.
    press(inquiry, ic(' '));
    // The typed space stays in the text while it is edited; only the submitted answer is trimmed,
    // so " ok" here becomes "ok" in the answers below.
    type(inquiry, "ok");
    EXPECT_EQ(inquiry.questions[0].free_text, " ok");
    EXPECT_EQ(inquiry.questions[0].cursor, 2);
    press(inquiry, ik(KeyTag::Enter));
    // Option 1 was chosen by the first Enter, so this 0 shows the typed answer replacing it. A
    // single-choice question ends with either an option or text, not both.
    EXPECT_EQ(inquiry.questions[0].chosen, 0);
    EXPECT_EQ(inquiry.current, 1u);
    // Choosing an option with Enter clears typed text.
    inquiry.questions[1].free_text = "words";
    // B's cursor is still on row 0, so this Enter picks option 1 although text is present.
    press(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(inquiry.questions[1].free_text, "");
    EXPECT_EQ(inquiry.questions[1].chosen, 1);
    EXPECT_TRUE(inquiry.on_review());
    // The review page has a row per question and then the submit row. With two questions that is
    // row 2, where the cursor waits after the last answer, so one more Enter submits.
    EXPECT_EQ(inquiry.review_cursor, 2u);
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Submitted);
    EXPECT_EQ(out.answers, (std::vector<app::InquiryAnswer>{{0, "ok"}, {1, ""}}));
}

TEST(InquiryKeys, MultiChoiceTicksWithSpaceAndDigitsSelectWithoutChoosing)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("M", 3, true)});
    press(inquiry, ic(' '));
    // In a multi-choice question a digit ticks its option as well as moving there: 0b001 from the
    // space becomes 0b101.
    press(inquiry, ic('3'));
    EXPECT_EQ(inquiry.questions[0].chosen, 0b101);
    EXPECT_EQ(inquiry.questions[0].cursor, 2);
    press(inquiry, ic('4')); // the free row: selected, nothing ticked
    EXPECT_EQ(inquiry.questions[0].cursor, 3);
    EXPECT_EQ(press(inquiry, ic('5')), InquiryOutcomeKind::Stay); // beyond the rows: typed
    EXPECT_EQ(inquiry.questions[0].free_text, "5");
}

TEST(InquiryKeys, ReviewPageHoldsBackAnUnansweredOptionsOnlyQuestion)
{
    Inquiry inquiry =
        iq_window(InquiryMode::Question, {iq_question("A", 2, false, true), iq_question("B", 2)});
    // The review page is the position just past the last question, so current equal to 2 opens it
    // for two questions.
    inquiry.current = 2;
    inquiry.review_cursor = 2;
    EXPECT_EQ(press(inquiry, ik(KeyTag::Enter)), InquiryOutcomeKind::Stay);
    // Instead of submitting, Enter on the submit row jumps to the question that still needs an
    // answer.
    EXPECT_EQ(inquiry.current, 0u);
    press(inquiry, ic('2')); // selects only
    press(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(inquiry.current, 1u);
    inquiry.current = 2;
    // B has a free row and may stay unanswered.
    EXPECT_EQ(press(inquiry, ik(KeyTag::Enter)), InquiryOutcomeKind::Submitted);
}

TEST(InquiryKeys, ReviewKeys)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("A", 2), iq_question("B", 2)});
    inquiry.current = 2;
    // Three review rows, two questions and the submit row, with wrapping at both ends.
    press(inquiry, ik(KeyTag::Up));
    EXPECT_EQ(inquiry.review_cursor, 2u); // from 0 up to "Submit answers"
    press(inquiry, ik(KeyTag::Down));
    EXPECT_EQ(inquiry.review_cursor, 0u);
    press(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(inquiry.current, 0u);
    inquiry.current = 2;
    // A digit on the review page opens that question at once, whatever row the cursor is on: '2'
    // gives index 1.
    press(inquiry, ic('2'));
    EXPECT_EQ(inquiry.current, 1u);
    inquiry.current = 2;
    EXPECT_EQ(press(inquiry, ik(KeyTag::Esc)), InquiryOutcomeKind::AnsweredInChat);
}

TEST(InquiryKeys, EscClearsTextFirstThenLeaves)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("A", 2)});
    type(inquiry, "hi");
    EXPECT_EQ(press(inquiry, ik(KeyTag::Esc)), InquiryOutcomeKind::Stay);
    EXPECT_EQ(inquiry.questions[0].free_text, "");
    EXPECT_EQ(press(inquiry, ik(KeyTag::Esc)), InquiryOutcomeKind::AnsweredInChat);
}

// The window holds no typed text in these cases; with text, Ctrl+C clears it first. A stop-only
// question asks for the stop instead of being cancelled, while a choice offer is skipped even when
// stop_only is set.
TEST(InquiryKeys, CtrlCByMode)
{
    struct Case {
        InquiryMode mode;
        bool stop_only;
        InquiryOutcomeKind want;
    };
    const std::vector<Case> cases = {
        {InquiryMode::Question, false, InquiryOutcomeKind::Cancelled},
        {InquiryMode::Startup, false, InquiryOutcomeKind::Exit},
        {InquiryMode::GoalOffer, false, InquiryOutcomeKind::Cancelled},
        {InquiryMode::ChoiceOffer, true, InquiryOutcomeKind::Skipped},
        {InquiryMode::Question, true, InquiryOutcomeKind::UseStop},
    };
    for (const Case& c : cases) {
        Inquiry inquiry = iq_window(c.mode, {iq_question("A", 2)});
        inquiry.stop_only = c.stop_only;
        EXPECT_EQ(press(inquiry, ic('c', console::MOD_CTRL)), c.want) << int(c.mode);
    }
}

TEST(InquiryKeys, StopOnlyWindowRunsStopAndOpensTheCommandLine)
{
    Inquiry inquiry = iq_window(InquiryMode::Question, {iq_question("A", 2)});
    inquiry.stop_only = true;
    // The cursor is on an option row here. On the free row, a slash is typed as ordinary text,
    // which is why the cursor is moved to row 2 before typing a command.
    EXPECT_EQ(press(inquiry, ic('/')), InquiryOutcomeKind::OpenCommandLine);
    EXPECT_EQ(press(inquiry, ik(KeyTag::Esc)), InquiryOutcomeKind::UseStop);
    inquiry.questions[0].cursor = 2;
    type(inquiry, "/stopx");
    EXPECT_EQ(press(inquiry, ik(KeyTag::Enter)), InquiryOutcomeKind::Submitted); // no command: the answer
    inquiry.questions[0].free_text.clear();
    // The caret is a byte offset into free_text, so it has to be reset together with the text;
    // left at 6 it would point past the end of an empty string.
    inquiry.questions[0].caret = 0;
    type(inquiry, "/stop now");
    // Ctrl+C on text clears it rather than asking for /stop.
    EXPECT_EQ(press(inquiry, ic('c', console::MOD_CTRL)), InquiryOutcomeKind::Stay);
    type(inquiry, " /stop ");
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::RunCommand);
    EXPECT_EQ(out.command, "/stop");
    EXPECT_EQ(inquiry.questions[0].free_text, "");
}

// White space around the command is trimmed, but the inside is kept as typed. After "/stop" must
// come the end or white space, wide space included, so "/stopped" is no command.
TEST(InquiryKeys, StopCommandParse)
{
    EXPECT_EQ(inquiry_parse_stop_command("/stop"), "/stop");
    EXPECT_EQ(inquiry_parse_stop_command("  /stop all  "), "/stop all");
    EXPECT_EQ(inquiry_parse_stop_command("/stop\u3000x"), "/stop\u3000x");
    EXPECT_EQ(inquiry_parse_stop_command("/stopped"), std::nullopt);
    EXPECT_EQ(inquiry_parse_stop_command("stop"), std::nullopt);
}

TEST(InquiryKeys, StartupRowsDoNotWrapAndDigitsChooseAtOnce)
{
    Inquiry inquiry = iq_window(InquiryMode::Startup, {iq_question("Working copy", 4)});
    press(inquiry, ik(KeyTag::Up));
    EXPECT_EQ(inquiry.questions[0].cursor, 0);
    // Four options and the free row make rows 0 to 4; six steps down stop at 4, where wrapping
    // would have ended on row 1.
    for (int i = 0; i < 6; ++i)
        press(inquiry, ik(KeyTag::Down));
    EXPECT_EQ(inquiry.questions[0].cursor, 4); // the free row, the last
    press(inquiry, ik(KeyTag::Up));
    EXPECT_EQ(press(inquiry, ic('0')), InquiryOutcomeKind::Stay);
    EXPECT_EQ(press(inquiry, ic('9')), InquiryOutcomeKind::Stay);
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ic('2'));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Submitted);
    EXPECT_EQ(out.answers, (std::vector<app::InquiryAnswer>{{0b10, ""}}));
    EXPECT_EQ(press(inquiry, ik(KeyTag::Esc)), InquiryOutcomeKind::Exit);
}

TEST(InquiryKeys, StartupNameTypedAndEntered)
{
    Inquiry inquiry = iq_window(InquiryMode::Startup, {iq_question("Working copy", 4)});
    type(inquiry, "feature-x");
    // The first letter moves the cursor from row 0 to the free row, so Enter submits the name
    // rather than option 1.
    EXPECT_EQ(inquiry.questions[0].cursor, 4);
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Submitted);
    EXPECT_EQ(out.answers, (std::vector<app::InquiryAnswer>{{0, "feature-x"}}));
}

TEST(InquiryKeys, StartupOptionsOnlyIgnoresLetters)
{
    Inquiry inquiry = iq_window(InquiryMode::Startup, {iq_question("Working copy", 2, false, true)});
    type(inquiry, "abc");
    EXPECT_EQ(inquiry.questions[0].free_text, "");
    EXPECT_EQ(inquiry.questions[0].cursor, 0);
    EXPECT_EQ(press(inquiry, ic('3')), InquiryOutcomeKind::Stay);
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ic('1'));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Submitted);
    EXPECT_EQ(out.answers.front().chosen, 1);
}

TEST(InquiryKeys, ChoiceOfferTicksAndPicks)
{
    Inquiry inquiry = iq_window(InquiryMode::ChoiceOffer, {iq_question("Index exclusions", 3, true)});
    // With nothing ticked, Enter skips the offer; once options are ticked it returns their mask in
    // chosen rather than in answers.
    EXPECT_EQ(press(inquiry, ik(KeyTag::Enter)), InquiryOutcomeKind::Skipped);
    press(inquiry, ic('1'));
    press(inquiry, ic('3'));
    const app::InquiryOutcome out = inquiry_handle_key(inquiry, ik(KeyTag::Enter));
    EXPECT_EQ(out.kind, InquiryOutcomeKind::Picked);
    EXPECT_EQ(out.chosen, 0b101);
    press(inquiry, ik(KeyTag::End));
    EXPECT_EQ(inquiry.questions[0].cursor, 3);
    // Tab steps through the rows in this mode, wrapping from row 3, the last, to 0.
    press(inquiry, ik(KeyTag::Tab));
    EXPECT_EQ(inquiry.questions[0].cursor, 0);

    Inquiry single = iq_window(InquiryMode::ChoiceOffer, {iq_question("Depth", 4)});
    const app::InquiryOutcome pick = inquiry_handle_key(single, ic('2'));
    EXPECT_EQ(pick.kind, InquiryOutcomeKind::Picked);
    EXPECT_EQ(pick.chosen, 0b10);
    // The row after the four options picks nothing: Enter there skips the offer.
    single.questions[0].cursor = 4;
    EXPECT_EQ(press(single, ik(KeyTag::Enter)), InquiryOutcomeKind::Skipped);
}

// A question with no rows at all (no options and no free row) would step modulo zero; the keys
// leave it alone, and the opener refuses such a question in the first place.
TEST(InquiryKeys, AQuestionWithoutRowsIgnoresEveryKey)
{
    for (InquiryMode mode : {InquiryMode::Question, InquiryMode::Startup, InquiryMode::ChoiceOffer}) {
        // Zero options plus options_only leaves zero rows.
        Inquiry inquiry = iq_window(mode, {iq_question("Empty", 0, false, true)});
        for (const KeyEvent& key : {ik(KeyTag::Up), ik(KeyTag::Down), ik(KeyTag::Tab), ik(KeyTag::Enter), ic('1')})
            EXPECT_EQ(press(inquiry, key), InquiryOutcomeKind::Stay) << int(mode);
    }
    // Without options but with a free row, Up and Down have nowhere to go.
    Inquiry free_only = iq_window(InquiryMode::Question, {iq_question("Free", 0)});
    // One row only, so a step in either direction wraps back to row 0.
    press(free_only, ik(KeyTag::Up));
    press(free_only, ik(KeyTag::Down));
    EXPECT_EQ(free_only.questions[0].cursor, 0);
}

TEST(InquiryKeys, FreeRowEditingWorksOnWholeCharacters)
{
    app::InquiryQuestion q = iq_question("A", 1);
    q.cursor = 1;
    // One, two, four and one bytes in UTF-8, so the caret ends at 8. The two control characters
    // that follow are dropped.
    for (char32_t c : {U'a', U'\u00E9', U'\U0001F600', U'b'})
        inquiry_insert_char(q, c);
    inquiry_insert_char(q, U'\x07');
    inquiry_insert_char(q, U'\u0085');
    EXPECT_EQ(q.free_text, "a\u00E9\U0001F600b");
    inquiry_edit_key(q, ik(KeyTag::Left));
    // Left moves the caret from 8 to 7, before the "b"; Backspace then removes all four bytes of
    // the emoji, leaving the caret at 3.
    inquiry_edit_key(q, ik(KeyTag::Backspace));
    EXPECT_EQ(q.free_text, "a\u00E9b");
    EXPECT_EQ(q.caret, 3u);
    inquiry_edit_key(q, ik(KeyTag::Home));
    inquiry_edit_key(q, ik(KeyTag::Delete));
    EXPECT_EQ(q.free_text, "\u00E9b");
    inquiry_edit_key(q, ic('e', console::MOD_CTRL));
    inquiry_edit_key(q, ik(KeyTag::Left));
    // Ctrl+E puts the caret at 3 and Left at 2, just after the accented letter; Ctrl+U deletes
    // from the start up to there.
    inquiry_edit_key(q, ic('u', console::MOD_CTRL));
    EXPECT_EQ(q.free_text, "b");
    EXPECT_EQ(q.caret, 0u);
}

} // namespace
} // namespace quarnel::keys
