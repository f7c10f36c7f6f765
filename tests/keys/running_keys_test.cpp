// The prompt's keys while a session runs, through the dispatch: steering words into the running
// turn and taking them back (the words and their attachments as one item of the turn's list),
// Enter on an empty line with words waiting, Enter to carry stopped work on, Esc and Ctrl+B
// against running work, the restart offer, and the words a turn ended without taking.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/errand_state.h"
#include "agent/agent_session.h"
#include "keys/input_dispatch.h"
#include "keys/prompt_keys.h"
#include "keys/running_keys.h"
#include "app/models/models_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {
namespace {

using namespace std::chrono_literals;
using console::KeyCode;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

// Each test gets a fresh state and an inbox it shares with that state. Keys go in through
// input_dispatch as a person's would, while the test plays the turn's side by draining the inbox
// with steer_take_all. No real turn runs: the tests set turn_running, the flags and the rows by
// hand.
struct RunningKeys : ::testing::Test {
    app::AppState state;
    // No helper moves this clock, so all presses of a test fall at one instant and the two presses
    // of a double Esc have no time between them.
    Instant now{std::chrono::seconds(1000)};
    std::shared_ptr<agent::PersonMessageQueue> inbox = std::make_shared<agent::PersonMessageQueue>();

    // The state gets the same queue, not a copy: an item drained through inbox is gone for the key
    // handlers too, which is how Up can find its words already taken.
    RunningKeys() { state.running_keys->steer_inbox = inbox; }

    KeyOutcome key(KeyCode code, uint8_t mods = MOD_NONE)
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, now);
    }
    KeyOutcome plain(KeyTag tag, uint8_t mods = MOD_NONE) { return key(KeyCode::plain(tag), mods); }
    // One press per byte, with the outcomes dropped. Widening a char to char32_t gives the right
    // character for ASCII only, so the tests keep typed text to that.
    void type(std::string_view text)
    {
        for (char c : text)
            key(KeyCode::character(char32_t(c)));
    }
    // The attachments are replaced first, so a call without a list also clears what an earlier
    // step left behind. They must be in place before Ctrl+Enter, the press that sends them off
    // with the words.
    KeyOutcome steer(std::string_view text, std::vector<std::string> attachments = {})
    {
        state.attachments = std::move(attachments);
        type(text);
        return plain(KeyTag::Enter, MOD_CTRL);
    }
    // An empty transcript gives an empty string, so a search for a notice fails the check instead
    // of calling back() on an empty list.
    std::string last_notice() const { return state.transcript.empty() ? "" : state.transcript.back(); }
};

TEST_F(RunningKeys, CtrlEnterHandsTheWordsAndTheirAttachmentsToTheTurnAsOneItem)
{
    state.turn_running = 1;
    EXPECT_EQ(steer("look at this", {"shot.png"}).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "");
    EXPECT_TRUE(state.attachments.empty());
    ASSERT_EQ(state.live.steer_queue.size(), 1u);
    EXPECT_EQ(state.live.steer_queue.back().text, "look at this");
    // Taking empties the inbox, so the result is kept: a second call would find nothing to
    // compare.
    const std::vector<agent::SteerItem> taken = agent::steer_take_all(*inbox);
    ASSERT_EQ(taken.size(), 1u);
    // The whole item is compared, id included: the row in live.steer_queue and the item in the
    // inbox must carry the same id.
    EXPECT_EQ(taken[0], (agent::SteerItem{state.live.steer_queue.back().id, "look at this", {"shot.png"}}));
}

TEST_F(RunningKeys, UpTakesBackOnlyWhatTheTurnHasNotTaken)
{
    state.turn_running = 1;
    // The same words twice: the turn takes the first (with its picture) between two steps.
    steer("again", {"first.png"});
    // at(0) throws if the first steer queued nothing, which fails the test here. From this point
    // one "again" is taken and the next one waits, so the text alone can't tell them apart.
    agent::SteerItem first = agent::steer_take_all(*inbox).at(0);
    steer("again");
    EXPECT_EQ(plain(KeyTag::Up).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "again");
    EXPECT_TRUE(state.attachments.empty()) << "the second message had no attachment of its own";
    EXPECT_EQ(first.attachments, std::vector<std::string>{"first.png"}) << "the taken one kept its picture";
    EXPECT_TRUE(agent::steer_take_all(*inbox).empty()) << "the words came back out of the turn's list";

    // Clearing the line cancels them; the older words were taken: Up says so and changes nothing.
    plain(KeyTag::Enter); // the line goes to the queue while the turn runs
    // Enter moved "again" from the line into queued_messages. Emptying that list leaves only the
    // older "again", the one already taken, for the next Up to meet.
    state.queued_messages.clear();
    EXPECT_EQ(plain(KeyTag::Up).variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("the model has taken those words already: they are in its turn"), std::string::npos);
    EXPECT_EQ(state.input.text, "");
}

TEST_F(RunningKeys, UpAfterTheTurnTookTheNewestWordsLeavesTheLineEmpty)
{
    state.turn_running = 1;
    steer("use tabs", {"style.md"});
    (void)agent::steer_take_all(*inbox);
    // Nothing is left to take back, so neither the words nor style.md may return to the prompt; a
    // copy there could be sent a second time.
    plain(KeyTag::Up);
    EXPECT_NE(last_notice().find("the model has taken those words already: they are in its turn"), std::string::npos);
    EXPECT_EQ(state.input.text, "");
    EXPECT_TRUE(state.attachments.empty());
}

// The UI steers and takes words back while the turn's thread takes what waits: every item the
// turn takes carries exactly the attachments typed with its words.
TEST_F(RunningKeys, AStepNeverTakesWordsWithoutTheirAttachments)
{
    state.turn_running = 1;
    std::atomic<bool> done{false};
    // Only the turn thread touches this vector until join() returns, and only the test's thread
    // after that, so it needs no lock.
    std::vector<agent::SteerItem> taken;
    std::thread turn([&] {
        while (!done.load()) {
            // The returned vector lives until the loop ends, so its items can be moved out one by
            // one.
            for (agent::SteerItem& item : agent::steer_take_all(*inbox))
                taken.push_back(std::move(item));
            std::this_thread::yield();
        }
    });
    size_t recalled = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string words = "m" + std::to_string(i);
        steer(words, {words + ".png"});
        // Up is tried for i = 0, 3, 6 and so on to 297, 100 times in all. Whether it beats the
        // thread to the words is left to chance, and both results are valid.
        if (i % 3 == 0) {
            plain(KeyTag::Up);
            // If the thread was first, Up leaves the line empty. Finding the words on the line is
            // therefore the sign that they were recalled and must have brought their own picture.
            if (state.input.text == words) {
                ++recalled;
                EXPECT_EQ(state.attachments, std::vector<std::string>{words + ".png"});
                state.attachments.clear();
            }
            // Without this the next words would be typed after the recalled ones, as in "m3m4".
            // The cursor goes back with the text, or it would point past the end of an empty line.
            state.input.text.clear();
            state.input.cursor = 0;
        }
    }
    done = true;
    turn.join();
    // The thread can see done and leave its loop while the last items still wait, so what remains
    // is collected here, after the join.
    for (agent::SteerItem& item : agent::steer_take_all(*inbox))
        taken.push_back(std::move(item));
    // Each message must end in one place, taken or recalled. A single lost or doubled one would
    // move the sum off 300.
    EXPECT_EQ(taken.size() + recalled, 300u);
    // The picture's name is built from the words, so each item can be checked alone: "m7" must
    // carry "m7.png" whatever the order or timing.
    for (const agent::SteerItem& item : taken)
        EXPECT_EQ(item.attachments, std::vector<std::string>{item.text + ".png"});
}

TEST_F(RunningKeys, EnterOnAnEmptyLineMovesTheFirstRealQueuedMessageIntoTheTurn)
{
    state.turn_running = 1;
    // Empty, spaces and a lone newline all count as blank. They stand ahead of the real message,
    // so Enter has to look past the head of the queue.
    for (const char* text : {"", "  ", "\n"})
        state.queued_messages.push_back({text, {}, std::nullopt});
    state.queued_messages.push_back({"the real one", {"a.pdf"}, std::nullopt});
    const KeyOutcome out = plain(KeyTag::Enter);
    ASSERT_EQ(out.variant, OUTCOME_STEER_NOW);
    // The outcome names the text only; the attachment travels in the inbox item, which is checked
    // below.
    EXPECT_EQ(out.texts, std::vector<std::string>{"the real one"});
    EXPECT_EQ(state.queued_messages.size(), 3u) << "the blank ones stay queued";
    const std::vector<agent::SteerItem> taken = agent::steer_take_all(*inbox);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].attachments, std::vector<std::string>{"a.pdf"});
}

TEST_F(RunningKeys, EnterWhileSubagentsWorkSaysWhenTheWordsGo)
{
    state.turn_running = 1;
    state.live.subagents.push_back({"task-1", 0, false});
    state.queued_messages.push_back({"and the docs", {}, std::nullopt});
    // This press comes before the test provides the subagents_let_go flag, so Enter can only
    // explain the delay.
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("the subagents are at work: your words go to the model when they finish"),
              std::string::npos);
    // The message has to stay queued, since the next Enter sends this same one.
    EXPECT_EQ(state.queued_messages.size(), 1u);

    // While the turn waits on them, Enter lets them go on alone and sends the words.
    state.running_keys->subagents_let_go = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_STEER_NOW);
    // The key handler only raises the shared flag. It is atomic and held by shared_ptr, so another
    // thread can watch it and keep it alive.
    EXPECT_TRUE(state.running_keys->subagents_let_go->load());
    EXPECT_EQ(state.flash_text, "the subagents go on in the background \xC2\xB7 /agents");
}

TEST_F(RunningKeys, EnterCarriesStoppedWorkOnOncePerStop)
{
    // A turn that ended with nothing to carry on: Enter on the empty line does nothing.
    running_keys_turn_started(state);
    state.live.stop_banner = app::STOP_BANNER_NONE;
    running_keys_turn_ended(state);
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_NOTHING);

    // One cut at the output limit: Enter continues, once.
    running_keys_turn_started(state);
    // 0 is a real banner value, different from STOP_BANNER_NONE, so a plain test for non-zero
    // would miss this stop.
    state.live.stop_banner = 0;
    running_keys_turn_ended(state);
    const KeyOutcome out = plain(KeyTag::Enter);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // Carrying on is an ordinary new turn whose message is CONTINUE_NOTE, with no attachment sent
    // again.
    EXPECT_EQ(out.job->message, CONTINUE_NOTE);
    EXPECT_TRUE(out.job->attachments.empty());
    EXPECT_NE(last_notice().find("\xE2\x86\xBB Enter: continuing"), std::string::npos);
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_NOTHING) << "the continued mark holds until a turn's end";

    // The continued turn ended normally: its end decides, not the earlier press.
    running_keys_turn_started(state);
    state.live.stop_banner = app::STOP_BANNER_NONE;
    running_keys_turn_ended(state);
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_NOTHING);
}

TEST_F(RunningKeys, EscStopsTheRunningTurnAndKeepsTheTypedWords)
{
    state.turn_running = 1;
    type("half a thought");
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_STOP_TURN);
    // 1 is a running turn and 2 one that was asked to stop. Code that asks whether a turn runs
    // must allow for both, and the second Esc below finds 2 and only redraws.
    EXPECT_EQ(state.turn_running, 2);
    EXPECT_EQ(state.input.text, "half a thought");
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW) << "a stopping turn is not stopped twice";

    state.turn_running = 0;
    // With no turn running, a cycle in this phase still claims Esc, but only to point to /stop;
    // the key itself does not end it.
    state.cycle_state.phase = 3;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "use /stop to stop the ultra cycle");
}

TEST_F(RunningKeys, EscAtRestCancelsWhatWaitsOneAtATime)
{
    // Three things compete for Esc, and each press settles one: first auto-continue, then the
    // next-step request, and only then does the double Esc for a rewind begin.
    state.running_keys->auto_continue = "go on";
    state.running_keys->next_step_pending = true;
    state.input_keys.rewind_target = true;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("\xE2\x86\xBB auto-continue cancelled"), std::string::npos);
    // The first press must leave the second request alone, or one Esc would cancel more than its
    // notice says.
    EXPECT_TRUE(state.running_keys->next_step_pending);
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "Next-step request cancelled.");
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW) << "now the first of a double Esc";
    // The fourth press rewinds, not the second or third: presses spent on cancelling do not count
    // as half of a double Esc.
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REWIND);
}

TEST_F(RunningKeys, EscAtRestCallsOffTheWaitOfACutTurn)
{
    state.models->retry.retry_wait = app::RetryWait{"waiting", std::chrono::steady_clock::now(), app::RetryClass::Network};
    // A count above zero, so that the reset to 0 below can be seen.
    state.models->retry.retry_attempts = 3;
    state.input_keys.rewind_target = true;
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.models->retry.retry_wait) << "the continuation does not start by itself";
    EXPECT_EQ(state.models->retry.retry_attempts, 0u) << "the next wait starts from the shortest";
    EXPECT_NE(last_notice().find("\xE2\x86\xBB auto-continue cancelled"), std::string::npos);
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW) << "now the first of a double Esc";
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REWIND);
}

TEST_F(RunningKeys, CtrlBSendsARunningCommandToTheBackground)
{
    state.running_keys->shell_background = std::make_shared<std::atomic<bool>>(false);
    app::ToolCallRow read;
    // An ordinary tool row, which Ctrl+B must not take for a command it can send away.
    read.id = "call-1";
    read.label = "read src/main.cpp";
    state.live.tool_rows.push_back(read);
    type("ab");
    key(KeyCode::character(U'b'), MOD_CTRL);
    // Typing "ab" left the cursor at 2, and Ctrl+B as a line-editor key moves it one back, to 1.
    EXPECT_EQ(state.input.cursor, 1u) << "with only a file read running the key moves the cursor";
    EXPECT_FALSE(state.running_keys->shell_background->load());

    app::ToolCallRow bang;
    // The read row stays in the list, so one command among the running tools is enough for the key
    // to act.
    bang.id = "!";
    bang.label = "make test";
    state.live.tool_rows.push_back(bang);
    EXPECT_EQ(key(KeyCode::character(U'b'), MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.running_keys->shell_background->load());
    EXPECT_EQ(state.flash_text, "the command goes on in the background \xC2\xB7 /jobs");
    // Still 1: when the key sends a command away it is used up and does not also move the cursor.
    EXPECT_EQ(state.input.cursor, 1u);
}

// The person's `!` command runs between turns as a job record, with no tool row: the key sends
// it away while it runs, and moves the cursor once it has ended.
TEST_F(RunningKeys, CtrlBSendsThePersonsRunningCommandToTheBackground)
{
    state.running_keys->shell_background = std::make_shared<std::atomic<bool>>(false);
    app::JobRecord bang;
    bang.title = "!";
    bang.log = "$ make test";
    state.running_jobs.push_back(bang);
    type("ab");
    EXPECT_EQ(key(KeyCode::character(U'b'), MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.running_keys->shell_background->load());
    EXPECT_EQ(state.flash_text, "the command goes on in the background \xC2\xB7 /jobs");
    EXPECT_EQ(state.input.cursor, 2u);

    // The flag is lowered again so that the last check can tell whether the second press raised
    // it.
    state.running_keys->shell_background->store(false);
    // The record stays in running_jobs after its end, so being in the list does not mean running;
    // the finished mark decides.
    state.running_jobs.back().finished = true;
    key(KeyCode::character(U'b'), MOD_CTRL);
    EXPECT_EQ(state.input.cursor, 1u) << "an ended command leaves the key to the line editor";
    EXPECT_FALSE(state.running_keys->shell_background->load());
}

TEST_F(RunningKeys, AnyOtherKeyDropsTheRestartOffer)
{
    // The offer stands as long as its footer has text, and an empty footer means it is gone. Kind
    // 0 is the offer to restart.
    state.running_keys->restart_offer = {"installed 1.2 \xC2\xB7 Enter restarts now", 0};
    type("x");
    EXPECT_TRUE(state.running_keys->restart_offer.footer.empty());
    EXPECT_EQ(state.input.text, "x") << "the letter reaches the input line";

    state.running_keys->restart_offer = {"installed 1.2 \xC2\xB7 Enter restarts now", 0};
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.running_keys->restart_offer.footer.empty());
    // The "x" typed before stays on the line, as Esc only takes the offer away.
    EXPECT_EQ(state.input.text, "x") << "Esc is swallowed by the offer";
}

// Enter on the offer to restart now goes the way of /restart: at once when nothing runs, and
// with background jobs running, first the list of what the restart carries over.
TEST_F(RunningKeys, TheRestartOfferRestartsAsTheRestartCommandDoes)
{
    state.running_keys->restart_offer = {"installed 1.2 \xC2\xB7 Enter restarts now", 0};
    plain(KeyTag::Enter);
    EXPECT_TRUE(state.restart_request);
    EXPECT_FALSE(state.confirm_windows->summary);

    // The first half left a request behind; without the reset the check that no restart was asked
    // for would fail.
    state.restart_request.reset();
    state.jobs_window->running = 1;
    state.running_keys->restart_offer = {"installed 1.2 \xC2\xB7 Enter restarts now", 0};
    plain(KeyTag::Enter);
    EXPECT_FALSE(state.restart_request) << "the jobs are listed first";
    // Asserted before it is read through below, so a missing summary ends the test instead of
    // being dereferenced.
    ASSERT_TRUE(state.confirm_windows->summary);
    EXPECT_EQ(state.confirm_windows->summary->kind, app::SUMMARY_RESTART);
    EXPECT_TRUE(state.running_keys->restart_offer.footer.empty());
}

// Enter (or y) on an update offer asks the release site as /update does, the offer to install
// anyway past the refusal it showed; typed words or a non-confirming key only drop it.
TEST_F(RunningKeys, AnUpdateOfferTakenStartsTheReleaseCheck)
{
    // In kind, 1 is a release that is out and 2 one to install anyway. The anyway field is what
    // release.byte must hold afterwards.
    struct Case {
        const char* what;
        uint8_t kind;
        const char* typed;
        char32_t key; // 0: Enter
        bool checks;
        uint8_t anyway;
    };
    // The kind decides the byte, not the key: y on kind 2 gives check_now with byte 1, while Y on
    // kind 1 gives check_now with byte 0.
    const Case cases[] = {
        {"Enter on a release that is out", 1, "", 0, true, 0},
        {"y on a release to install anyway", 2, "", U'y', true, 1},
        {"Y on a release that is out", 1, "", U'Y', true, 0},
        {"Enter with words typed", 1, "hi", 0, false, 0},
        {"another letter", 2, "", U'n', false, 0},
    };
    for (const Case& c : cases) {
        // One state serves all the cases, so the line, the notices and the release record are
        // cleared, or a check asked for by one case would show up in the next.
        state.input = {};
        state.transcript.clear();
        state.errands->release = {};
        // The words are set directly and not typed, because the first typed letter would already
        // drop an offer. Here Enter itself has to notice that the line is not empty.
        state.input.text = c.typed;
        state.input.cursor = state.input.text.size();
        state.running_keys->restart_offer = {"\xE2\x86\x91 quarnel 2.0 is out", c.kind};
        if (c.key)
            key(KeyCode::character(c.key));
        else
            plain(KeyTag::Enter);
        const app::RestartOffer& offer = state.running_keys->restart_offer;
        EXPECT_TRUE(offer.footer.empty()) << c.what;
        EXPECT_EQ(offer.kind, app::RESTART_OFFER_NONE) << c.what;
        EXPECT_EQ(state.errands->release.check_now, c.checks) << c.what;
        EXPECT_EQ(state.errands->release.byte, c.anyway) << c.what;
        // The taken marks follow the kind: kind 1 sets the first and kind 2 the second. An offer
        // that is merely dropped sets neither.
        EXPECT_EQ(offer.first_taken, c.checks && c.kind == 1) << c.what;
        EXPECT_EQ(offer.second_taken, c.checks && c.kind == 2) << c.what;
        if (c.checks) {
            EXPECT_NE(last_notice().find("asking quarnel.dev for a"), std::string::npos) << c.what << ": " << last_notice();
        }
        state.running_keys->restart_offer.first_taken = state.running_keys->restart_offer.second_taken = false;
    }
}

// The words a turn ended without taking become one message at the head of the queue: each text
// in the order typed, a blank line between each two, blank ones dropped, every attachment kept.
TEST(RunningKeysEnd, WordsTheTurnEndedWithoutTakingWaitAsTheNextMessage)
{
    struct Steered {
        std::string text;
        std::vector<std::string> attachments;
    };
    struct Case {
        const char* what;
        std::vector<Steered> steered;
        // None and an empty string differ: all-blank words queue nothing, but a blank one with a
        // picture queues a message with empty text so that the picture is not lost.
        std::optional<std::string> joined; // none: no message is queued
        std::vector<std::string> attachments;
    };
    // Blank texts go before the joining: "a", "   ", "b" gives "a\n\nb" with one separator, not
    // two around a gap. Line breaks inside a text are left as they are.
    const Case cases[] = {
        {"two texts", {{"first", {"one.png"}}, {"second", {}}}, "first\n\nsecond", {"one.png"}},
        {"one text", {{"only", {}}}, "only", {}},
        {"a blank one between", {{"a", {}}, {"   ", {}}, {"b", {"b.png"}}}, "a\n\nb", {"b.png"}},
        {"lines of their own kept", {{"one\ntwo", {}}, {"three", {}}}, "one\ntwo\n\nthree", {}},
        {"all blank", {{" ", {}}, {"\t", {}}}, std::nullopt, {}},
        {"a blank one with a picture", {{" ", {"shot.png"}}}, "", {"shot.png"}},
    };
    for (const Case& c : cases) {
        app::AppState state;
        const auto inbox = std::make_shared<agent::PersonMessageQueue>();
        state.running_keys->steer_inbox = inbox;
        state.turn_running = 1;
        // Already waiting before the turn ends, this message shows that the joined one goes in
        // front of it and not to the end.
        state.queued_messages.push_back({"queued later", {}, std::nullopt});
        // Pushed straight into the inbox, with no row in live.steer_queue, so the joined message
        // has to be built from what the inbox still holds.
        for (const Steered& s : c.steered)
            (void)agent::steer_push(*inbox, s.text, s.attachments);
        running_keys_turn_ended(state);
        EXPECT_TRUE(state.live.steer_queue.empty()) << c.what;
        // Both lists must be empty afterwards; words left in the inbox as well as queued could
        // reach the model twice.
        EXPECT_TRUE(agent::steer_take_all(*inbox).empty()) << c.what;
        if (!c.joined) {
            // Asserted because the next check indexes the list. With nothing to join, the queue
            // stays as it was, without an empty message at its head.
            ASSERT_EQ(state.queued_messages.size(), 1u) << c.what;
            EXPECT_EQ(state.queued_messages[0].text, "queued later") << c.what;
            continue;
        }
        ASSERT_EQ(state.queued_messages.size(), 2u) << c.what;
        EXPECT_EQ(state.queued_messages[0].text, *c.joined) << c.what;
        EXPECT_EQ(state.queued_messages[0].attachments, c.attachments) << c.what;
        EXPECT_EQ(state.queued_messages[1].text, "queued later") << c.what;
    }
}

TEST_F(RunningKeys, WordsTheTurnEndedWithoutTakingAreSentFirst)
{
    state.turn_running = 1;
    state.queued_messages.push_back({"queued later", {}, std::nullopt});
    steer("first", {"one.png"});
    steer("second");
    // This has to come before the queue sends its next message: until the leftover words are put
    // at the head, "queued later" would be the first in line.
    running_keys_turn_ended(state);
    state.turn_running = 0;
    const KeyOutcome next = queued_message_send_next(state);
    ASSERT_EQ(next.variant, OUTCOME_START_TURN);
    EXPECT_EQ(next.job->message, "first\n\nsecond");
    EXPECT_EQ(next.job->attachments, std::vector<std::string>{"one.png"});
}

TEST_F(RunningKeys, EnterWithOnlyAttachmentsSendsThemWithAnEmptyText)
{
    state.attachments = {"a.png"};
    // Spaces alone count as no text, so the message goes out as "" and not "   ", yet the
    // attachment is enough to start a turn.
    type("   ");
    const KeyOutcome out = plain(KeyTag::Enter);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(out.job->message, "");
    EXPECT_EQ(out.job->attachments, std::vector<std::string>{"a.png"});
    EXPECT_EQ(state.input.text, "");
    EXPECT_TRUE(state.attachments.empty());
}

} // namespace
} // namespace quarnel::keys
