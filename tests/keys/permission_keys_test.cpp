// The permission question's keys against a real asking thread: each answer key stores its
// answer in the reply cell and wakes the thread waiting in the UI's asker; typed words deny with
// a reason; Esc and Ctrl+C deny; yolo is granted only when the question offers it, and the mode
// it replaces is kept for switching back.

#include "keys/permission_keys.h"
#include "keys/line_editor.h"

#include <gtest/gtest.h>

#include <future>

#include "app/questions.h"
#include "session/app_event.h"
#include "session/ui_permission_asker.h"
#include "app/models/models_state.h"

namespace quarnel::keys::permission_keys_tests {

using namespace std::chrono_literals;
using Kind = agent::PermissionAnswer::Kind;
using console::KeyCode;
using console::KeyTag;

// Builds a key that has no character, such as Enter or Esc; chr() does the same for a character.
// Modifiers default to none.
console::KeyEvent key(KeyTag tag, uint8_t mods = console::MOD_NONE)
{
    return {KeyCode::plain(tag), mods};
}
console::KeyEvent chr(char32_t c, uint8_t mods = console::MOD_NONE)
{
    return {KeyCode::character(c), mods};
}

// With a rule and both offers the card has all five options, in the order of the digits: allow,
// always allow, deny, auto, yolo. Tests clear single fields to get a shorter card.
agent::PermissionQuestion full_question()
{
    agent::PermissionQuestion q;
    q.name = "bash";
    q.summary = "rm -rf build";
    q.why = "deletes files";
    q.arguments = R"({"command":"rm -rf build"})";
    q.rule = "bash(rm:*)";
    q.offer_auto = true;
    q.offer_yolo = true;
    return q;
}

// A turn's thread asking through the UI's asker, and the UI side that shows what it posts.
struct AskingThread : testing::Test {
    app::AppState state;
    std::shared_ptr<session::AppEventChannel> channel;
    std::optional<session::AppEventSender> sender;
    // Holds the answer of the asking thread. get() empties it, so answer() can be called once for
    // each ask().
    std::future<agent::PermissionAnswer> asked;
    std::atomic<bool> cancelled = false;
    PermissionKeyHooks hooks;

    void SetUp() override
    {
        auto [events, poster] = session::app_event_channel();
        channel = events;
        sender = poster;
    }
    // The thread reads sender and cancelled, which are members of this fixture, so it is told to
    // stop and waited for before they are destroyed. A future that is already emptied, or was
    // never filled, is not valid and must not be waited on.
    void TearDown() override
    {
        cancelled = true;
        if (asked.valid())
            asked.wait_for(5s);
    }

    // Starts the asking thread and shows its question as the UI would.
    void ask(agent::PermissionQuestion question = full_question())
    {
        // The question is captured by value because the thread may still use it after ask() has
        // returned.
        asked = std::async(std::launch::async, [this, question] {
            // The asker calls this function while it waits. Setting cancelled thus ends the wait
            // without any answer from the UI.
            return session::tui_ask_permission(*sender, question, [this] { return cancelled.load(); });
        });
        // The event comes from the other thread, so the test waits for it, but no longer than five
        // seconds.
        std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(event);
        auto* posted = std::get_if<session::AppEventPermissionAsk>(&*event);
        ASSERT_TRUE(posted);
        // The reply handle goes into the card together with the question. It is the path by which
        // a later key press reaches the waiting thread.
        app::permission_card_show(state, app::PendingPermission{posted->question, posted->reply, {}});
        ASSERT_TRUE(state.pending_permission);
    }
    // The hooks are read at each press, so a test may set them before or after ask().
    app::KeyOutcome press(const console::KeyEvent& k) { return permission_question_keys(state, k, hooks); }
    // The asking thread's answer, within a time-out.
    agent::PermissionAnswer answer()
    {
        EXPECT_EQ(asked.wait_for(5s), std::future_status::ready);
        return asked.get();
    }
    // Waits 100 ms to see that no answer arrives. The future stays filled, so answer() can still
    // be called afterwards.
    bool still_waiting() { return asked.wait_for(100ms) == std::future_status::timeout; }
};

TEST_F(AskingThread, EachAnswerKeyWakesTheAskerWithItsAnswer)
{
    struct Case {
        const char* name;
        std::vector<console::KeyEvent> keys;
        agent::PermissionAnswer expected;
    };
    // Down moves from the first option to the second, so Enter gives AllowAlways. Up wraps to the
    // fifth, which is yolo. Esc denies with Shift or Ctrl held too, and Ctrl+Y grants yolo without
    // moving the selection.
    const std::vector<Case> cases = {
        {"1", {chr(U'1')}, {Kind::Allow, {}}},
        {"2", {chr(U'2')}, {Kind::AllowAlways, {}}},
        {"3", {chr(U'3')}, agent::PermissionAnswer::deny()},
        {"4", {chr(U'4')}, {Kind::AllowAuto, {}}},
        {"5", {chr(U'5')}, {Kind::AllowYolo, {}}},
        {"y", {chr(U'y')}, {Kind::Allow, {}}},
        {"Enter", {key(KeyTag::Enter)}, {Kind::Allow, {}}},
        {"Down Enter", {key(KeyTag::Down), key(KeyTag::Enter)}, {Kind::AllowAlways, {}}},
        {"Up Enter", {key(KeyTag::Up), key(KeyTag::Enter)}, {Kind::AllowYolo, {}}},
        {"Esc", {key(KeyTag::Esc)}, agent::PermissionAnswer::deny()},
        {"Shift+Esc", {key(KeyTag::Esc, console::MOD_SHIFT)}, agent::PermissionAnswer::deny()},
        {"Ctrl+Esc", {key(KeyTag::Esc, console::MOD_CTRL)}, agent::PermissionAnswer::deny()},
        {"Ctrl+Y", {chr(U'y', console::MOD_CTRL)}, {Kind::AllowYolo, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty state, so no typed text or earlier card affects how its
        // keys are read.
        state = app::AppState{};
        ask();
        // This is the selection of another picker. Enter must still give the first option, so the
        // card may not take its choice from here.
        state.prompt_area.picker_selection = 3;
        for (const console::KeyEvent& k : c.keys)
            EXPECT_EQ(press(k).variant, OUTCOME_REDRAW);
        // Getting the answer from the thread proves that it was woken, not just that the card was
        // closed.
        EXPECT_EQ(answer(), c.expected);
        EXPECT_FALSE(state.pending_permission);
    }
}

TEST_F(AskingThread, TypedWordsDenyWithThemAsTheReason)
{
    ask();
    // The blanks at both ends are trimmed from the reason, but the typed text itself is not
    // altered before it is cleared.
    state.input.text = "  use the build script instead ";
    state.input.cursor = state.input.text.size();
    EXPECT_EQ(press(key(KeyTag::Enter)).variant, OUTCOME_REDRAW);
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny("use the build script instead"));
    EXPECT_TRUE(state.input.text.empty());
    // The cleared words come back with undo.
    line_editor_handle_key(state.input, console::KeyEvent{console::KeyCode::character(U'z'), console::MOD_CTRL});
    // The undone text has its outer blanks again, so undo restores the input and not the trimmed
    // reason.
    EXPECT_EQ(state.input.text, "  use the build script instead ");
}

// A key that is NOT_HANDLED goes on to the line editor. The question must neither be answered nor
// closed by it.
TEST_F(AskingThread, LettersAndOtherDigitsGoToThePrompt)
{
    ask();
    state.input.text = "why";
    EXPECT_EQ(press(chr(U'y')).variant, OUTCOME_NOT_HANDLED) << "y after other text is a letter";
    EXPECT_EQ(press(chr(U'1')).variant, OUTCOME_NOT_HANDLED) << "digits answer only on an empty input";
    state.input.text.clear();
    // The answer digits are 1 to 5. Other digits and ordinary letters are the start of typed
    // words, even on an empty input.
    for (char32_t c : {U'6', U'9', U'0', U'a'})
        EXPECT_EQ(press(chr(c)).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(press(key(KeyTag::Tab)).variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(still_waiting());
    EXPECT_TRUE(state.pending_permission);
}

TEST_F(AskingThread, ADigitPastTheOptionsIsSwallowed)
{
    agent::PermissionQuestion q = full_question();
    // Without a rule there is no always-allow option, and without the offers no auto or yolo.
    // Allow and deny are left.
    q.rule.clear();
    q.offer_auto = q.offer_yolo = false;
    ask(q);
    // REDRAW means that the key is used up: 3 answers nothing here and is not typed into the
    // prompt either.
    EXPECT_EQ(press(chr(U'3')).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(still_waiting());
    // Digits count the options that are shown. On this card 2 is deny, while on the full card it
    // is always-allow.
    EXPECT_EQ(press(chr(U'2')).variant, OUTCOME_REDRAW);
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny());
}

TEST_F(AskingThread, UpOnTheFirstOptionSelectsTheLast)
{
    ask();
    press(key(KeyTag::Up));
    // Five options have the indexes 0 to 4. Up from 0 gives 4, and Down from 4 gives 0 again.
    EXPECT_EQ(state.pending_permission->card.selected, 4u);
    press(key(KeyTag::Down));
    EXPECT_EQ(state.pending_permission->card.selected, 0u);
    EXPECT_TRUE(still_waiting());
    // The question is still open, so it is denied here to let the thread end at once.
    press(key(KeyTag::Esc));
    (void)answer();
}

TEST_F(AskingThread, PermissionsOverviewKeepsTheQuestion)
{
    int shown = 0;
    hooks.slash_permissions = [&shown](app::AppState&) {
        ++shown;
        app::KeyOutcome out;
        // An outcome number of the test's own, which shows that the hook's result is returned
        // unchanged.
        out.variant = 41;
        return out;
    };
    ask();
    // Other typed words would deny with themselves as the reason. This command is recognised
    // first, with the blanks around it ignored.
    state.input.text = "  /permissions  ";
    EXPECT_EQ(press(key(KeyTag::Enter)).variant, 41);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(state.input.text.empty());
    EXPECT_TRUE(state.pending_permission);
    EXPECT_TRUE(still_waiting());
    // The command has been cleared from the input, so the digit counts as an answer again.
    press(chr(U'1'));
    EXPECT_EQ(answer().kind, Kind::Allow);
}

TEST_F(AskingThread, CtrlCDeniesAndInterrupts)
{
    int interrupts = 0;
    // The hook checks the state at the moment it runs: the question must already be closed when
    // the interrupt is requested.
    hooks.interrupt_request = [&interrupts](app::AppState& s) {
        ++interrupts;
        EXPECT_FALSE(s.pending_permission) << "the deny goes first";
        app::KeyOutcome out;
        out.variant = 3;
        return out;
    };
    ask();
    // With this window open a digit is left to the window, as the next test shows, but Ctrl+C
    // still denies and interrupts.
    state.accounts_window.open = true; // comes before the models window's own test
    EXPECT_EQ(press(chr(U'c', console::MOD_CTRL)).variant, 3);
    EXPECT_EQ(interrupts, 1);
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny());
}

TEST_F(AskingThread, TheModelsWindowAndTextViewersKeepTheirKeys)
{
    ask();
    state.accounts_window.open = true;
    EXPECT_EQ(press(chr(U'1')).variant, OUTCOME_NOT_HANDLED);
    state.accounts_window.open = false;
    state.sheet_view.open = true;
    // Esc belongs to the open viewer and must not deny the question behind it. Without a scroll
    // hook the key is simply not handled.
    EXPECT_EQ(press(key(KeyTag::Esc)).variant, OUTCOME_NOT_HANDLED);
    // Once the hook is set, it sees the keys first and its REDRAW is what the press returns.
    hooks.sheet_scroll_key = [](app::AppState&, const console::KeyEvent& k) {
        app::KeyOutcome out;
        out.variant = k.code.tag() == KeyTag::PageDown ? OUTCOME_REDRAW : OUTCOME_NOT_HANDLED;
        return out;
    };
    EXPECT_EQ(press(key(KeyTag::PageDown)).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(still_waiting());
    // With the viewer closed, the same Esc key denies again.
    state.sheet_view.open = false;
    press(key(KeyTag::Esc));
    (void)answer();
}

TEST_F(AskingThread, CtrlYNeverGrantsYoloTheQuestionDidNotOffer)
{
    auto mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask));
    state.models->permission_mode = mode;
    agent::PermissionQuestion q = full_question();
    q.offer_yolo = false;
    q.once = true;
    ask(q);
    // The key is used up although nothing is granted, so it does not reach the line editor.
    EXPECT_EQ(press(chr(U'y', console::MOD_CTRL)).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(still_waiting());
    EXPECT_TRUE(state.pending_permission);
    // A grant with no mode set would save {0, 0}, as the next test shows. The second number is 2
    // here, so no mode was saved.
    EXPECT_EQ(state.permission_ui.saved, (app::SavedPermissionMode{0, 2}));
    EXPECT_EQ(mode->load(), 0u);
    press(key(KeyTag::Esc));
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny());
}

TEST_F(AskingThread, YoloKeepsTheModeItReplacesAndLeavesTheSwitchToTheAsker)
{
    struct Case {
        uint8_t byte;
        app::SavedPermissionMode saved;
    };
    // Each byte holds a mode and flag bits. The first saved number is the mode, the second tells
    // whether it was set explicitly: Auto with the explicit bit gives {1, 1}, without it {1, 0}.
    // The project-ask bit and the unset byte both give {0, 0}.
    const std::vector<Case> cases = {
        {uint8_t(state::PermissionMode::Auto) | state::PERMISSION_MODE_EXPLICIT, {1, 1}},
        {uint8_t(state::PermissionMode::Auto), {1, 0}},
        {state::PERMISSION_MODE_PROJECT_ASK | uint8_t(state::PermissionMode::Auto), {0, 0}}, // no mode set
        {state::PERMISSION_MODE_UNSET, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        state = app::AppState{};
        auto mode = std::make_shared<state::PermissionModeCell>(c.byte);
        // The cell has to be put in after the state was replaced, since the new state does not
        // have it. The test keeps its own pointer to read the byte later.
        state.models->permission_mode = mode;
        ask();
        press(chr(U'y', console::MOD_CTRL));
        EXPECT_EQ(answer().kind, Kind::AllowYolo);
        EXPECT_EQ(state.permission_ui.saved, c.saved);
        // The permission layer switches the mode when it takes the answer; the UI leaves the byte.
        EXPECT_EQ(mode->load(), c.byte);
    }
}

TEST_F(AskingThread, AnAnswerToAnAskerThatGaveUpIsDropped)
{
    ask();
    cancelled = true;
    // The answer is taken before the key is pressed, so the asker has surely given up by then. The
    // deny is its own, not the user's.
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny());
    // The card is still on the screen. The key closes it as usual, although no one waits for the
    // reply.
    EXPECT_EQ(press(chr(U'1')).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.pending_permission);
}

TEST_F(AskingThread, TheNextQuestionOpensWithItsOwnCard)
{
    ask();
    // A second question from another thread waits behind the first.
    agent::PermissionQuestion second = full_question();
    second.summary = "second call";
    second.offer_yolo = false;
    // The second question has no thread behind it. The test holds the cell itself and reads the
    // reply from it directly.
    auto cell = std::make_shared<session::PermissionReplyCell>();
    // A card is already showing, so this one is queued and does not replace it.
    app::permission_card_show(state, app::PendingPermission{second, session::reply_ui_end(cell), {}});
    // Moves the selection of the first card. The second must open at 0 all the same.
    press(key(KeyTag::Down));
    press(key(KeyTag::Esc));
    EXPECT_EQ(answer(), agent::PermissionAnswer::deny());
    ASSERT_TRUE(state.pending_permission);
    EXPECT_EQ(state.pending_permission->card.selected, 0u);
    // Four buttons, because yolo is not offered; the first card had five.
    EXPECT_EQ(state.pending_permission->card.buttons.size(), 4u);
    EXPECT_NE(state.pending_permission->card.title.find("second call"), std::string::npos);
    press(chr(U'1'));
    EXPECT_EQ(cell->wait_until(std::chrono::steady_clock::now() + 5s), (agent::PermissionAnswer{Kind::Allow, {}}));
}

// A next-step window that a card pushed aside comes back as soon as that card is answered,
// whichever way; while another card still waits it stays aside.
TEST_F(AskingThread, AStepSetAsideForTheCardComesBackOnceItIsAnswered)
{
    struct Case {
        const char* name;
        std::string typed;
        console::KeyEvent key;
    };
    // One case for each way a question can be closed: a digit, Esc, a typed reason, and Ctrl+C.
    const std::vector<Case> cases = {
        {"1", "", chr(U'1')},
        {"Esc", "", key(KeyTag::Esc)},
        {"typed words", "not now", key(KeyTag::Enter)},
        {"Ctrl+C", "", chr(U'c', console::MOD_CTRL)},
    };
    // Builds a proposal that is finished, with a result and no worker holding it, and marks it to
    // be shown later, as a card in front of it would.
    const auto set_aside = [](app::AppState& s) {
        app::NextStepCard card;
        card.worker_held = false;
        card.proposal = "run the tests";
        card.result.emplace();
        card.result->prompt = "run the tests";
        card.show_later = true;
        s.open_question = std::move(card);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = app::AppState{};
        ask();
        // This follows ask(), so the permission card is already showing when the step is set
        // aside.
        set_aside(state);
        state.input.text = c.typed;
        state.input.cursor = c.typed.size();
        press(c.key);
        (void)answer();
        EXPECT_FALSE(state.pending_permission);
        // No key opens the window: answering the last card does it and clears the mark.
        EXPECT_TRUE(state.sheet_view.open);
        EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::NextStep));
        ASSERT_TRUE(state.open_question);
        EXPECT_FALSE(state.open_question->show_later);
    }

    state = app::AppState{};
    ask();
    set_aside(state);
    auto cell = std::make_shared<session::PermissionReplyCell>();
    // Now a second card waits behind the first, so the answer to the first one leaves the screen
    // still in use.
    app::permission_card_show(state, app::PendingPermission{full_question(), session::reply_ui_end(cell), {}});
    press(chr(U'1'));
    (void)answer();
    ASSERT_TRUE(state.pending_permission) << "the second card shows";
    EXPECT_FALSE(state.sheet_view.open);
    // The mark is kept while the second card shows. It is what brings the window back after the
    // next answer.
    EXPECT_TRUE(state.open_question->show_later);
    press(chr(U'1'));
    EXPECT_EQ(cell->wait_until(std::chrono::steady_clock::now() + 5s), (agent::PermissionAnswer{Kind::Allow, {}}));
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::NextStep));
}

TEST(PermissionCardExtraKeys, CtrlOFoldsAndPagesScrollTheDetails)
{
    app::AppState state;
    state.term_rows = 30;
    state.content_width = 80;
    // No thread asks here; the keys are tested on the card alone. The function returns true when
    // it has used the key.
    state.pending_permission = app::PendingPermission{};
    app::PermissionCard& card = state.pending_permission->card;
    card.buttons = {{0, "allow"}, {2, "deny (Esc)"}};
    EXPECT_FALSE(permission_card_extra_keys(state, chr(U'o', console::MOD_CTRL))) << "no details";
    for (int i = 0; i < 100; ++i)
        card.full_rows.push_back("row");
    // The folded card shows these two rows, while full_rows holds the whole text. Paging works on
    // the full text, so it does nothing until the card is unfolded.
    card.rows = {"row", "hint"};
    EXPECT_FALSE(permission_card_extra_keys(state, key(KeyTag::PageDown))) << "folded";
    EXPECT_TRUE(permission_card_extra_keys(state, chr(U'o', console::MOD_CTRL)));
    EXPECT_TRUE(card.expanded);
    // The page is the rows shown: 30 - 4 - 7.
    EXPECT_TRUE(permission_card_extra_keys(state, key(KeyTag::PageDown)));
    // 30 - 4 - 7 = 19 rows fit, and one page moves by as many.
    EXPECT_EQ(card.scroll, 19u);
    for (int i = 0; i < 10; ++i)
        permission_card_extra_keys(state, key(KeyTag::PageDown));
    // Ten more pages would lead to 209. Scrolling stops when the last row is at the bottom: 100 -
    // 19 = 81.
    EXPECT_EQ(card.scroll, 81u);
    permission_card_extra_keys(state, key(KeyTag::PageUp));
    // One page up from the limit: 81 - 19 = 62. Extra presses at the end are not remembered.
    EXPECT_EQ(card.scroll, 62u);
    // With Shift held the key is not used by the card and stays free for others.
    EXPECT_FALSE(permission_card_extra_keys(state, key(KeyTag::PageUp, console::MOD_SHIFT)));
    EXPECT_TRUE(permission_card_extra_keys(state, chr(U'o', console::MOD_CTRL)));
    EXPECT_FALSE(card.expanded);
    // Folding also resets the scroll position, so the card opens at the top the next time.
    EXPECT_EQ(card.scroll, 0u);
}

} // namespace quarnel::keys::permission_keys_tests
