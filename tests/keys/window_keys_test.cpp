// The modal states before the prompt: the question in place of the input, the next-step window,
// the overlays, the confirmations and the refused-key window, the window list, and the palette
// and sheet steps they use. Services are recorded fakes; a missing one is "not available yet".

#include <gtest/gtest.h>

#include <vector>

#include "keys/key_outcomes.h"
#include "keys/window_keys.h"
#include "app/confirm_state.h"
#include "app/palette_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Short builders for the key events fed to the handlers: wk_key for named keys such as Esc or Tab,
// wk_char for typed characters. Without a second argument the event carries no modifiers.
KeyEvent wk_key(KeyTag tag, uint8_t mods = 0) { return {KeyCode::plain(tag), mods}; }
KeyEvent wk_char(char32_t c, uint8_t mods = 0) { return {KeyCode::character(c), mods}; }

// One shared, ordered record of every service call. The recorders keep a reference to it, so a
// WkCalls must outlive the services built from it; the tests declare it first for that reason.
struct WkCalls {
    std::vector<std::string> log;
};

// Each recorder appends its label before returning, so comparing the whole log checks which
// services ran, in what order, and that nothing else did. next_request_pending, job_output_keys
// and windows are not filled in here; the tests that need them set them on the returned copy.
WindowKeyServices wk_recording(WkCalls& calls)
{
    WindowKeyServices s;
    // Makes a recorder for services that take only the state. The label and outcome kind are
    // captured by value because the inner lambda lives on after this call returns, while the log
    // is captured by reference so that all recorders write to the same one.
    auto note = [&calls](std::string what, uint8_t kind) {
        return [&calls, what, kind](app::AppState&) {
            calls.log.push_back(what);
            return outcome(kind);
        };
    };
    s.inquiry_key = [&calls](app::AppState&, const KeyEvent&) {
        calls.log.push_back("inquiry");
        return outcome(OUTCOME_REDRAW);
    };
    s.interrupt_request = note("interrupt", OUTCOME_REDRAW);
    s.quit_guard_check = note("quit guard", OUTCOME_REDRAW);
    s.keys_table_open = note("keys table", OUTCOME_REDRAW);
    s.transcript_sheet_toggle = note("transcript", OUTCOME_REDRAW);
    s.next_window_close = note("next close", OUTCOME_REDRAW);
    s.next_window_send = note("next send", OUTCOME_REDRAW);
    s.next_window_take = note("next take", OUTCOME_REDRAW);
    s.next_window_type = [&calls](app::AppState&, char32_t c) {
        // The narrowing to char keeps the label readable only for ASCII, which is all the tests
        // type here.
        calls.log.push_back(std::string("next type ") + char(c));
        return outcome(OUTCOME_REDRAW);
    };
    // This and the other services without a return value cannot shape the result, so the outcome a
    // test sees after them is chosen by the handler itself.
    s.worktree_remove_post = [&calls](app::AppState&, const std::string& worktree) {
        calls.log.push_back("remove " + worktree);
    };
    s.worktree_flow_cancelled = [&calls](app::AppState&) { calls.log.push_back("flow cancelled"); };
    s.jobs_wind_down = [&calls](app::AppState&) { calls.log.push_back("wind down"); };
    s.jobs_stop = [&calls](app::AppState&) { calls.log.push_back("jobs stop"); };
    s.subagents_stop = [&calls](app::AppState&) { calls.log.push_back("subagents stop"); };
    s.restart_request = [&calls](app::AppState&) { calls.log.push_back("restart"); };
    s.conversation_reset = [&calls](app::AppState&) { calls.log.push_back("reset"); };
    s.refused_park = [&calls](app::AppState&, const app::RefusedKeyWindow& w) { calls.log.push_back("park " + w.account); };
    s.refused_sign_in = [&calls](app::AppState&, const std::string& account) {
        calls.log.push_back("sign in " + account);
        return outcome(OUTCOME_REDRAW);
    };
    s.palette_run = [&calls](app::AppState&, const app::PaletteItem& item) {
        calls.log.push_back("run " + item.name);
        return outcome(OUTCOME_REDRAW);
    };
    return s;
}

// Builds a one-card question with options named opt1, opt2 and so on. Only the first gets a
// description, so one question covers both layouts: a label with a line below it and a label
// alone.
app::Inquiry wk_question(size_t options)
{
    app::Inquiry inquiry;
    inquiry.mode = app::InquiryMode::Question;
    app::InquiryQuestion card;
    card.header = "Pick";
    card.text = "Which one?";
    for (size_t i = 0; i < options; ++i)
        card.options.push_back({"opt" + std::to_string(i + 1), i == 0 ? "the first" : ""});
    inquiry.questions.push_back(card);
    return inquiry;
}

TEST(WindowKeys, PageDownShowsTheWholeQuestionNumbered)
{
    app::AppState state;
    state.inquiry = wk_question(6);
    WkCalls calls;
    const WindowKeyServices services = wk_recording(calls);
    // Six options are used because the numbering stops at five: the expected text below numbers
    // opt1 to opt5 and gives opt6 a dash.
    EXPECT_EQ(inquiry_focus_keys(state, wk_key(KeyTag::PageDown), services).variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_WHOLE_QUESTION);
    EXPECT_EQ(state.sheet_view.title, "question");
    // Joins the entries with one newline each, so the comparison covers the whole sheet: header,
    // question text, then the options, with a description directly under its label and a blank
    // line between options.
    std::string text;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        text += entry.text + "\n";
    EXPECT_EQ(text, "Pick\n\nWhich one?\n\n1. opt1\nthe first\n\n2. opt2\n\n3. opt3\n\n4. opt4\n\n5. opt5\n\n- opt6\n");
    // The handler fills and opens the sheet in the state by itself; PageDown must not reach the
    // question's own key service.
    EXPECT_TRUE(calls.log.empty());

    // With the overlay open, keys scroll it; Ctrl+C goes on to the question window.
    state.sheet_view.total_rows = 30;
    // The row counts are set by hand since nothing is drawn here. With 30 rows and 5 visible there
    // is room below, so Down moves the first row from 0 to 1.
    state.sheet_view.body_rows = 5;
    inquiry_focus_keys(state, wk_key(KeyTag::Down), services);
    EXPECT_EQ(state.sheet_view.first_row, 1u);
    inquiry_focus_keys(state, wk_char('c', console::MOD_CTRL), services);
    // A single entry proves two things: Ctrl+C was passed on although the sheet is open, and the
    // Down before it was not.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"inquiry"}));
}

// A sheet over the question closes on its own closing keys and gives the question back; the
// other keys only scroll it and never reach the question.
TEST(WindowKeys, ASheetOverTheQuestionClosesOnItsClosingKeys)
{
    // A key and whether it should close the sheet. The outcome is a redraw in both cases, so only
    // the open flag tells them apart.
    struct Case {
        KeyEvent key;
        bool closes;
    };
    // The last row shows that modifiers count: plain q closes, Alt+q does not. PageDown opens this
    // sheet but does not toggle it shut.
    const std::vector<Case> cases = {
        {wk_key(KeyTag::Esc), true},          {wk_char('q'), true},
        {wk_key(KeyTag::Enter), true},        {KeyEvent{console::KeyCode::function(1), console::MOD_NONE}, true},
        {wk_key(KeyTag::PageDown), false},    {wk_char('x'), false},
        {wk_char('q', console::MOD_ALT), false},
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.inquiry = wk_question(2);
        WkCalls calls;
        const WindowKeyServices services = wk_recording(calls);
        // Each case starts with a fresh state and opens the sheet through the handler, so the
        // sheet has the kind and content it gets in use. The assertion on the open flag stops the
        // test early if there is no sheet to close.
        ASSERT_EQ(inquiry_focus_keys(state, wk_key(KeyTag::PageDown), services).variant, OUTCOME_REDRAW);
        ASSERT_TRUE(state.sheet_view.open);
        EXPECT_EQ(inquiry_focus_keys(state, c.key, services).variant, OUTCOME_REDRAW);
        // The case number is the distance from the start of the vector, which works only because
        // the loop binds c by reference; a copy would have an unrelated address.
        EXPECT_EQ(state.sheet_view.open, !c.closes) << "case " << (&c - cases.data());
        EXPECT_TRUE(calls.log.empty()) << "case " << (&c - cases.data());
        // Closing the sheet must leave the question pending, otherwise the user would lose it
        // without having answered.
        EXPECT_TRUE(state.inquiry.has_value());
    }
}

TEST(WindowKeys, QuestionBranchKeys)
{
    // A key, the mode the inquiry is in, and the one service that must be called for that pair.
    struct Case {
        KeyEvent key;
        app::InquiryMode kind;
        std::string call;
    };
    const std::vector<Case> cases = {
        {{KeyCode::function(1), 0}, app::InquiryMode::Question, "keys table"},
        {wk_char('o', console::MOD_CTRL), app::InquiryMode::Question, "transcript"},
        {wk_char('d', console::MOD_CTRL), app::InquiryMode::Question, "quit guard"},
        {wk_char('x'), app::InquiryMode::Question, "inquiry"},
        {wk_key(KeyTag::PageDown), app::InquiryMode::Startup, "inquiry"}, // other kinds: no whole text
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.inquiry = wk_question(2);
        state.inquiry->mode = c.kind;
        WkCalls calls;
        // The services are a temporary that lives until the handler returns. Comparing against a
        // one-element log also rules out a key that triggers its own service and then falls
        // through to the inquiry as well.
        inquiry_focus_keys(state, c.key, wk_recording(calls));
        EXPECT_EQ(calls.log, (std::vector<std::string>{c.call})) << c.call;
    }
    // Ctrl+O depends on the mode: for an ordinary question it toggles the transcript, as in the
    // table above, while for a goal offer it opens a sheet titled "goal". That sheet starts with
    // the question text, not with the header "Pick".
    app::AppState goal;
    goal.inquiry = wk_question(1);
    goal.inquiry->mode = app::InquiryMode::GoalOffer;
    WkCalls calls;
    inquiry_focus_keys(goal, wk_char('o', console::MOD_CTRL), wk_recording(calls));
    EXPECT_EQ(goal.sheet_view.title, "goal");
    EXPECT_EQ(goal.sheet_view.entries[0].text, "Which one?");

    // With no inquiry in the state the handler declines the key, so the caller can offer it to the
    // next handler.
    app::AppState none;
    EXPECT_EQ(inquiry_focus_keys(none, wk_char('x'), wk_recording(calls)).variant, OUTCOME_NOT_HANDLED);
}

TEST(WindowKeys, MissingServiceIsNotAvailableYet)
{
    app::AppState state;
    state.inquiry = wk_question(1);
    // Default-constructed services have no inquiry_key set. The key is still taken, with a redraw,
    // so that the flash message explaining it appears.
    const WindowKeyServices none;
    EXPECT_EQ(inquiry_focus_keys(state, wk_char('x'), none).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "answering questions here: not available yet");
    // The deadline must be set along with the text, since it is what bounds how long the message
    // stays.
    EXPECT_TRUE(state.flash_deadline);
}

TEST(WindowKeys, NextStepWindow)
{
    app::AppState state;
    state.sheet_view.open = true;
    state.sheet_view.kind = app::SHEET_VIEW_KIND_NEXT_STEP;
    WkCalls calls;
    WindowKeyServices services = wk_recording(calls);
    bool pending = false;
    // Captures the flag by reference, so setting pending further down changes the answer without
    // building the services again.
    services.next_request_pending = [&pending](const app::AppState&) { return pending; };
    next_step_window_keys(state, wk_char('e'), services);
    next_step_window_keys(state, wk_key(KeyTag::Enter), services);
    next_step_window_keys(state, wk_key(KeyTag::Tab), services);
    pending = true;
    // While a request is pending, a letter is consumed but not typed: the log below has "next type
    // e" and no entry for this a. Esc still works, so the window can be closed during the wait.
    EXPECT_EQ(next_step_window_keys(state, wk_char('a'), services).variant, OUTCOME_REDRAW); // swallowed
    next_step_window_keys(state, wk_key(KeyTag::Esc), services);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"next type e", "next send", "next take", "next close"}));

    // The sheet is still open but of another kind. The handler checks the kind, not just the open
    // flag, and leaves such a sheet's keys to others.
    state.sheet_view.kind = app::SHEET_VIEW_KIND_KEYS_TABLE;
    EXPECT_EQ(next_step_window_keys(state, wk_key(KeyTag::Esc), services).variant, OUTCOME_NOT_HANDLED);
}

TEST(WindowKeys, OverlayScrollKeysAndOwnKeys)
{
    app::AppState state;
    state.sheet_view.open = true;
    state.sheet_view.kind = app::SHEET_VIEW_KIND_JOB_OUTPUT;
    state.sheet_view.total_rows = 50;
    state.sheet_view.body_rows = 10;
    WkCalls calls;
    WindowKeyServices services = wk_recording(calls);
    // A job's output sheet has keys of its own, which are offered first. Returning "not handled"
    // for everything but Delete lets the scroll and closing keys below reach the common overlay
    // handling.
    services.job_output_keys = [&calls](app::AppState&, const KeyEvent& key) {
        if (key.code.tag() != KeyTag::Delete)
            return outcome(OUTCOME_NOT_HANDLED);
        calls.log.push_back("stop job");
        return outcome(OUTCOME_REDRAW);
    };
    overlay_keys(state, wk_key(KeyTag::Delete), services);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"stop job"}));
    struct Case {
        KeyEvent key;
        uint64_t first_row;
    };
    // The state carries over from row to row, with 10 of 50 rows visible: PageDown goes 0 to 10,
    // Down to 11, End leaves first_row at 11, ScrollUp goes back three to 8, and Home returns to
    // 0.
    for (const Case c : {Case{wk_key(KeyTag::PageDown), 10}, Case{wk_key(KeyTag::Down), 11}, Case{wk_key(KeyTag::End), 11},
                         Case{wk_key(KeyTag::ScrollUp), 8}, Case{wk_key(KeyTag::Home), 0}}) {
        EXPECT_EQ(overlay_keys(state, c.key, services).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.sheet_view.first_row, c.first_row);
    }
    EXPECT_TRUE(state.sheet_view.follow_end);
    EXPECT_EQ(overlay_keys(state, wk_char('q'), services).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.sheet_view.open) << "q closes the sheet";
    // Once the sheet is closed the same Down is declined, so it can reach whatever lies beneath.
    EXPECT_EQ(overlay_keys(state, wk_key(KeyTag::Down), services).variant, OUTCOME_NOT_HANDLED);
}

TEST(WindowKeys, KeyAgainstAConfirmation)
{
    // selected_after is the highlighted button after the key: 0 is cancel, 1 is confirm. The match
    // function may change the highlight, so both its result and this side effect are checked.
    struct Case {
        KeyEvent key;
        ConfirmMatch match;
        uint8_t selected_after;
    };
    // The confirmation accepts its own key, here Ctrl+X, as well as y in either case. Alt+Y counts
    // as No, so a modified letter never confirms by accident. Tab and Left only move the
    // highlight, from 0 to 1, and report Ignore so that the window stays up.
    const std::vector<Case> cases = {
        {wk_char('x', console::MOD_CTRL), ConfirmMatch::Yes, 0}, // its own key
        {wk_char('y'), ConfirmMatch::Yes, 0},
        {wk_char('Y', console::MOD_SHIFT), ConfirmMatch::Yes, 0},
        {wk_char('n'), ConfirmMatch::No, 0},
        {wk_char('y', console::MOD_ALT), ConfirmMatch::No, 0},
        {wk_key(KeyTag::Enter), ConfirmMatch::No, 0}, // the cancel button is highlighted
        {wk_key(KeyTag::Tab), ConfirmMatch::Ignore, 1},
        {wk_key(KeyTag::Left), ConfirmMatch::Ignore, 1},
        {wk_key(KeyTag::Esc), ConfirmMatch::No, 0},
    };
    for (const Case& c : cases) {
        // Built anew for every case, because Tab and Left write to selected and would otherwise
        // change what Enter means in a later row.
        app::ConfirmRecord confirm{"delete", wk_char('x', console::MOD_CTRL), 0};
        EXPECT_EQ(key_event_matches(confirm, c.key), c.match);
        EXPECT_EQ(confirm.selected, c.selected_after);
    }
    // No key of its own and the confirm button highlighted: Enter follows the highlight, so the
    // same key that gave No at 0 gives Yes at 1.
    app::ConfirmRecord yes{"restart", std::nullopt, 1};
    EXPECT_EQ(key_event_matches(yes, wk_key(KeyTag::Enter)), ConfirmMatch::Yes);
}

TEST(WindowKeys, NewDropConfirmation)
{
    app::AppState state;
    state.confirm_windows->new_drop = app::NewDropConfirm{"drop?", {"discard", wk_char('y'), 0}, "wt-7"};
    WkCalls calls;
    const WindowKeyServices services = wk_recording(calls);
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Right), false, services).variant,
              OUTCOME_REDRAW);
    ASSERT_TRUE(state.confirm_windows->new_drop); // ignored: still waiting
    // Accepting closes the window, records the running operation, flashes the same text and posts
    // the removal with the worktree name taken from the window. The recorded operation is what the
    // keys below are then held back by.
    confirmation_and_window_keys(state, wk_char('y'), false, services);
    EXPECT_FALSE(state.confirm_windows->new_drop);
    EXPECT_EQ(state.confirm_windows->worktree_operation, "removing this worktree\u2026");
    EXPECT_EQ(state.flash_text, "removing this worktree\u2026");
    EXPECT_EQ(calls.log, (std::vector<std::string>{"remove wt-7"}));

    // While it runs, typing does nothing and Ctrl+C interrupts.
    EXPECT_EQ(confirmation_and_window_keys(state, wk_char('a'), false, services).variant, OUTCOME_REDRAW);
    confirmation_and_window_keys(state, wk_char('c', console::MOD_CTRL), false, services);
    EXPECT_EQ(calls.log.back(), "interrupt");

    app::AppState cancelled;
    cancelled.confirm_windows->new_drop = app::NewDropConfirm{"drop?", {"discard", wk_char('y'), 0}, "wt"};
    WkCalls other;
    // Refusing must not start anything: no operation is recorded, and the flow is told that it was
    // cancelled instead of being left waiting.
    confirmation_and_window_keys(cancelled, wk_char('n'), false, wk_recording(other));
    EXPECT_FALSE(cancelled.confirm_windows->new_drop);
    EXPECT_FALSE(cancelled.confirm_windows->worktree_operation);
    EXPECT_EQ(other.log, (std::vector<std::string>{"flow cancelled"}));
}

TEST(WindowKeys, NewAndRestartSummaries)
{
    // Expected outcome, exact service order, and whether the summary window is still there
    // afterwards.
    struct Case {
        uint8_t kind;
        KeyEvent key;
        uint8_t outcome;
        std::vector<std::string> calls;
        bool kept;
    };
    // The s key stops background work before going on, and the order matters: jobs, then
    // subagents, then the restart or reset. A restart winds the jobs down where a new session
    // stops them. Enter and y go on without stopping anything. Only the new session answers with
    // OUTCOME_START_AFRESH. Tab moves the highlight and keeps the window; Esc drops it with no
    // calls.
    const std::vector<Case> cases = {
        {app::SUMMARY_RESTART, wk_char('s'), OUTCOME_REDRAW, {"wind down", "subagents stop", "restart"}, false},
        {app::SUMMARY_NEW, wk_char('s'), OUTCOME_START_AFRESH, {"jobs stop", "subagents stop", "reset"}, false},
        {app::SUMMARY_RESTART, wk_key(KeyTag::Enter), OUTCOME_REDRAW, {"restart"}, false},
        {app::SUMMARY_NEW, wk_char('y'), OUTCOME_START_AFRESH, {"reset"}, false},
        {app::SUMMARY_NEW, wk_key(KeyTag::Tab), OUTCOME_REDRAW, {}, true},
        {app::SUMMARY_NEW, wk_key(KeyTag::Esc), OUTCOME_REDRAW, {}, false},
    };
    for (const Case& c : cases) {
        app::AppState state;
        app::NewSummary summary;
        summary.kind = c.kind;
        // Highlight 1 is the confirm button, which is why the Enter row counts as a yes.
        summary.confirm = {"go", wk_char('y'), 1};
        summary.offers_stop = true;
        state.confirm_windows->summary = summary;
        WkCalls calls;
        EXPECT_EQ(confirmation_and_window_keys(state, c.key, false, wk_recording(calls)).variant, c.outcome);
        EXPECT_EQ(calls.log, c.calls);
        EXPECT_EQ(state.confirm_windows->summary.has_value(), c.kept);
    }
}

TEST(WindowKeys, RefusedKeyWindow)
{
    // Enter and Esc consume the window, so each part of the test starts again from this one, with
    // the sign-in button selected.
    auto fresh = [] {
        app::AppState state;
        state.confirm_windows->refused = app::RefusedKeyWindow{"acct", "401", "key refused", app::REFUSED_SIGN_IN};
        return state;
    };
    WkCalls calls;
    const WindowKeyServices services = wk_recording(calls);
    app::AppState state = fresh();
    // Left steps from sign-in to accounts, Tab steps forward to sign-in, and Shift+Tab steps back
    // again, so the Enter further down acts on accounts.
    confirmation_and_window_keys(state, wk_key(KeyTag::Left), false, services);
    EXPECT_EQ(state.confirm_windows->refused->selected, app::REFUSED_ACCOUNTS);
    confirmation_and_window_keys(state, wk_key(KeyTag::Tab), false, services);
    EXPECT_EQ(state.confirm_windows->refused->selected, app::REFUSED_SIGN_IN);
    confirmation_and_window_keys(state, wk_key(KeyTag::Tab, console::MOD_SHIFT), false, services);
    EXPECT_EQ(state.confirm_windows->refused->selected, app::REFUSED_ACCOUNTS);
    EXPECT_EQ(confirmation_and_window_keys(state, wk_char('z'), false, services).variant, OUTCOME_REDRAW);
    // The letter before this was swallowed and left the window up. Enter on accounts parks the
    // refusal, clears the window and hands the follow-up to the caller through the outcome.
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Enter), false, services).variant, OUTCOME_RUN_PENDING_REQUEST);
    EXPECT_FALSE(state.confirm_windows->refused);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"park acct"}));

    calls.log.clear();
    state = fresh();
    // A model switch still in flight blocks the accounts choice: Enter gives a message and a plain
    // redraw instead of OUTCOME_RUN_PENDING_REQUEST.
    state.switches_in_flight = 1;
    state.confirm_windows->refused->selected = app::REFUSED_ACCOUNTS;
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Enter), false, services).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "a change of model is under way: the accounts come after it");

    calls.log.clear();
    state = fresh();
    confirmation_and_window_keys(state, wk_key(KeyTag::Enter), false, services);
    // Sign-in is asked for first and the refusal is parked after it.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"sign in acct", "park acct"}));

    calls.log.clear();
    state = fresh();
    // Esc parks the refusal without signing in, and a held Shift makes no difference.
    confirmation_and_window_keys(state, wk_key(KeyTag::Esc, console::MOD_SHIFT), false, services);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"park acct"}));

    // Not with a permission question pending, nor while a question stands in place of the input.
    state = fresh();
    // The third argument says whether a permission question is pending. If so the key is declined,
    // so that it can go to that question.
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Left), true, services).variant, OUTCOME_NOT_HANDLED);
    state.inquiry = app::Inquiry{};
    state.inquiry->mode = app::InquiryMode::Question;
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Left), false, services).variant, OUTCOME_NOT_HANDLED);
    // Still the initial choice, so neither declined Left moved the highlight behind the question.
    EXPECT_EQ(state.confirm_windows->refused->selected, app::REFUSED_SIGN_IN);
}

TEST(WindowKeys, WindowListInOrderAndNothingOpen)
{
    app::AppState state;
    WkCalls calls;
    WindowKeyServices services = wk_recording(calls);
    bool todo_open = true;
    // Makes a listed window whose open state is read through a pointer, so the test can close it
    // by changing its own bool. The returned OUTCOME_NOTHING differs from the usual redraw and
    // shows that a window's own outcome is passed back unchanged.
    auto window = [&calls](std::string name, bool* open) {
        return ListedWindow{"", [open](const app::AppState&) { return *open; },
                            [&calls, name](app::AppState&, const KeyEvent&) {
                                calls.log.push_back(name);
                                return outcome(OUTCOME_NOTHING);
                            }};
    };
    bool books_open = true;
    services.windows = {window("todo", &todo_open), window("books", &books_open)};
    EXPECT_EQ(confirmation_and_window_keys(state, wk_char('j'), false, services).variant, OUTCOME_NOTHING);
    todo_open = false;
    confirmation_and_window_keys(state, wk_char('j'), false, services);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"todo", "books"}));
    books_open = false;
    EXPECT_EQ(confirmation_and_window_keys(state, wk_char('j'), false, services).variant, OUTCOME_NOT_HANDLED);

    // The effort window takes its keys: a letter closes it and goes on to the input line.
    state.confirm_windows->effort.open = true;
    EXPECT_EQ(confirmation_and_window_keys(state, wk_char('j'), false, services).variant, OUTCOME_NOT_HANDLED);
    EXPECT_FALSE(state.confirm_windows->effort.open);
    state.confirm_windows->effort.open = true;
    // Unlike the letter, Esc is used up by closing the effort window and does not go on to the
    // input line.
    EXPECT_EQ(confirmation_and_window_keys(state, wk_key(KeyTag::Esc), false, services).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.confirm_windows->effort.open);
}

TEST(WindowKeys, PaletteFiltersMovesAndRuns)
{
    app::AppState state;
    state.palette->open = true;
    state.palette->items = {{"New session", "start afresh", ""}, {"Model", "choose the model", "F3"}, {"Quit", "leave", ""}};
    // The filtered list holds indexes into items and is not updated by assigning to items or
    // filter, so every direct change in this test is followed by a refilter. An empty filter lists
    // everything.
    palette_refilter(*state.palette);
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{0, 1, 2}));
    WkCalls calls;
    const WindowKeyServices services = wk_recording(calls);
    // Typed through the handler, in capitals, to show that matching ignores case: "MOD" finds only
    // "Model", index 1.
    for (char c : std::string("MOD"))
        confirmation_and_window_keys(state, wk_char(static_cast<unsigned char>(c)), false, services);
    EXPECT_EQ(state.palette->filter, "MOD");
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{1}));
    confirmation_and_window_keys(state, wk_key(KeyTag::Backspace), false, services);
    confirmation_and_window_keys(state, wk_key(KeyTag::Backspace), false, services);
    confirmation_and_window_keys(state, wk_key(KeyTag::Backspace), false, services);
    confirmation_and_window_keys(state, wk_char('e'), false, services); // "start afresh", "choose the model", "leave"
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{0, 1, 2}));
    // The filter becomes "e ZZ", which is split into words. All entries contain e but none
    // contains zz, so nothing is left.
    for (char c : std::string(" ZZ"))
        confirmation_and_window_keys(state, wk_char(static_cast<unsigned char>(c)), false, services);
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{})) << "every word must be found";
    for (int i = 0; i < 3; ++i)
        confirmation_and_window_keys(state, wk_key(KeyTag::Backspace), false, services);
    // Added last, as index 3, yet listed before index 1: its name is exactly the word typed, while
    // "Model" merely contains it.
    state.palette->items.push_back({"Mode", "the mode", ""});
    state.palette->filter = "mode";
    palette_refilter(*state.palette);
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{3, 1})) << "the command named by the first word first";
    // The refilter two lines down is needed here: until then the filtered list still holds index
    // 3, which no longer exists.
    state.palette->items.pop_back();
    state.palette->filter = "e";
    palette_refilter(*state.palette);
    confirmation_and_window_keys(state, wk_key(KeyTag::Down), false, services);
    // Three presses on a list of three: the selection stops at 2 and does not wrap round to the
    // top.
    confirmation_and_window_keys(state, wk_key(KeyTag::Down), false, services);
    confirmation_and_window_keys(state, wk_key(KeyTag::Down), false, services);
    EXPECT_EQ(state.palette->selected, 2u);
    // The selection is a position in the filtered list, here position 2 holding item 2, "Quit".
    // Enter closes the palette and runs that item.
    confirmation_and_window_keys(state, wk_key(KeyTag::Enter), false, services);
    EXPECT_FALSE(state.palette->open);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"run Quit"}));

    // Reopened by setting the flag alone, so the filter "e" from before is still there for Esc to
    // clear.
    state.palette->open = true;
    confirmation_and_window_keys(state, wk_key(KeyTag::Esc), false, services);
    EXPECT_TRUE(state.palette->open) << "the first Esc empties the filter";
    EXPECT_EQ(state.palette->filter, "");
    EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{0, 1, 2}));
    confirmation_and_window_keys(state, wk_key(KeyTag::Up), false, services);
    EXPECT_EQ(state.palette->selected, 0u) << "Up on the first entry stays there";
    state.palette->visible = 10; // as the drawer leaves it: a page longer than the list
    confirmation_and_window_keys(state, wk_key(KeyTag::PageDown), false, services);
    EXPECT_EQ(state.palette->selected, 2u) << "PageDown stops on the last entry";
    confirmation_and_window_keys(state, wk_key(KeyTag::Esc), false, services);
    EXPECT_FALSE(state.palette->open);
    // Still just the earlier "run Quit": neither Esc nor the moves ran a command.
    EXPECT_EQ(calls.log.size(), 1u);
}

// Esc steps a filter back: to empty when Ctrl+P opened the palette, to the "/" it was opened
// with otherwise; Esc on what is left closes it.
TEST(WindowKeys, PaletteEscStepsTheFilterBackToHowItOpened)
{
    // How the palette was opened, the filter at the time, and what the first Esc leaves of it.
    struct Case {
        const char* name;
        bool by_slash;
        const char* filter;
        const char* after_first; // nullptr: the first Esc closed the palette
    };
    // Opened by slash, "/mo" goes back to "/" and the next Esc closes; "/" alone is already the
    // starting point and closes at once. Words without a leading slash, "mo", go to empty instead.
    // Opened by Ctrl+P the slash is ordinary text, so "/" is cleared first and closing takes a
    // second Esc.
    const Case cases[] = {
        {"by slash, a command typed on", true, "/mo", "/"},
        {"by slash, the slash alone", true, "/", nullptr},
        {"by slash, words without one", true, "mo", ""},
        {"by slash, emptied by hand", true, "", nullptr},
        {"by Ctrl+P, a command typed", false, "/mo", ""},
        {"by Ctrl+P, the slash alone", false, "/", ""},
    };
    // Shared by all the cases, since the log must stay empty throughout: Esc never runs an entry.
    WkCalls calls;
    const WindowKeyServices services = wk_recording(calls);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        // Both names start with a slash, so "/" and the empty filter each list both entries, and
        // one expected list serves every case that stays open.
        state.palette->items = {{"/model", "choose the model", "F3"}, {"/quit", "leave", ""}};
        state.palette->open = true;
        state.palette->opened_by_slash = c.by_slash;
        state.palette->filter = c.filter;
        palette_refilter(*state.palette);
        confirmation_and_window_keys(state, wk_key(KeyTag::Esc), false, services);
        if (!c.after_first) {
            EXPECT_FALSE(state.palette->open);
            continue;
        }
        ASSERT_TRUE(state.palette->open);
        EXPECT_EQ(state.palette->filter, c.after_first);
        EXPECT_EQ(state.palette->filtered, (std::vector<size_t>{0, 1}));
        confirmation_and_window_keys(state, wk_key(KeyTag::Esc), false, services);
        EXPECT_FALSE(state.palette->open) << "a second Esc closes";
    }
    EXPECT_TRUE(calls.log.empty());
}

} // namespace
} // namespace quarnel::keys
