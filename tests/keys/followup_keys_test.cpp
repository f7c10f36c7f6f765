// The follow-up list's keys: digits within the list, the goal mode, sending, putting into the
// input line, refreshing (with all eight marked) and Esc, and when the list is not live.

#include <gtest/gtest.h>

#include "keys/followup_keys.h"
#include "app/app_state.h"
#include "keys/key_outcomes.h"
#include "keys/prompt_keys_calls.h"
#include "app/followups_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Builds a key event for follow_ups_keys, which the tests call directly and not through the
// dispatch. OUTCOME_NOT_HANDLED is therefore the list's own answer: the key is left for whoever
// comes next.
KeyEvent fu_key(KeyTag tag, uint8_t mods = 0) { return {KeyCode::plain(tag), mods}; }
KeyEvent fu_char(char32_t c, uint8_t mods = 0) { return {KeyCode::character(c), mods}; }

// Holds a state with a ready list of made-up choices, and replaces both ways of sending with
// callbacks that only record their text. The word put before each text, "message" or "goal", shows
// which way was taken.
struct FuFixture {
    app::AppState state;
    FollowUpSend send;
    std::vector<std::string> sent;

    // Five choices by default, which leaves the digits 6 to 9 outside the list; eight fills it.
    explicit FuFixture(size_t count = 5)
    {
        app::FollowUpsState held;
        for (size_t i = 0; i < count; ++i)
            held.choices.push_back("item " + std::to_string(i + 1));
        state.follow_ups->held = held;
        // Both callbacks capture this, so a fixture must stay where it was built: a copied or
        // moved one would still record into the old object.
        send.message = [this](app::AppState&, const std::string& text) {
            sent.push_back("message " + text);
            return outcome(OUTCOME_START_TURN);
        };
        send.goal = [this](app::AppState&, const std::string& text) {
            sent.push_back("goal " + text);
            return outcome(OUTCOME_REDRAW);
        };
    }
    // Reads the optional without a check, so it may be used only while a list is held. After Esc
    // has put the list away, look at follow_ups->held itself.
    app::FollowUpsState& held() { return *state.follow_ups->held; }
    app::KeyOutcome key(KeyEvent event) { return follow_ups_keys(state, event, send); }
};

TEST(FollowUpKeys, DigitsWithinTheListToggleAndOthersGoOn)
{
    FuFixture f;
    EXPECT_EQ(f.key(fu_char('3')).variant, OUTCOME_REDRAW);
    // The marks are bits, and digit n sets bit n - 1: 3 gives binary 100.
    EXPECT_EQ(f.held().marked, 0b100);
    EXPECT_EQ(f.key(fu_char('7')).variant, OUTCOME_NOT_HANDLED) << "typed into the line";
    EXPECT_EQ(f.key(fu_char('9')).variant, OUTCOME_NOT_HANDLED);
    // The same digit again takes the mark off, and the bits are back to zero.
    f.key(fu_char('3'));
    EXPECT_EQ(f.held().marked, 0);
    EXPECT_EQ(f.key(fu_char('x')).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(f.key(fu_char('3', console::MOD_CTRL)).variant, OUTCOME_NOT_HANDLED);
}

TEST(FollowUpKeys, GoalModeByGOnlyWithAChoiceAndByAltGAlways)
{
    FuFixture f;
    // With nothing marked a plain "g" may be the start of typed words, so it is left alone. Alt+G
    // cannot be text and works without a mark.
    EXPECT_EQ(f.key(fu_char('g')).variant, OUTCOME_NOT_HANDLED);
    EXPECT_FALSE(f.held().as_goal);
    EXPECT_EQ(f.key(fu_char('g', console::MOD_ALT)).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(f.held().as_goal);
    // Once a choice is marked the letter belongs to the list, in either case: the capital G turns
    // off the mode that Alt+G turned on.
    f.key(fu_char('1'));
    EXPECT_EQ(f.key(fu_char('G')).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(f.held().as_goal);
}

TEST(FollowUpKeys, EnterSendsTheMarkedInListOrder)
{
    FuFixture none;
    EXPECT_EQ(none.key(fu_key(KeyTag::Enter)).variant, OUTCOME_NOT_HANDLED);

    FuFixture f;
    // Marked as 4 and then 2, but sent as 2 and then 4: the order comes from the list and not from
    // the presses. first_chosen counts from zero, so item 2 is recorded as 1.
    f.key(fu_char('4'));
    f.key(fu_char('2'));
    EXPECT_EQ(f.key(fu_key(KeyTag::Enter)).variant, OUTCOME_START_TURN);
    EXPECT_EQ(f.sent, (std::vector<std::string>{"message item 2\nitem 4"}));
    EXPECT_TRUE(f.held().answered);
    EXPECT_EQ(f.held().first_chosen, 1u);

    FuFixture goal;
    goal.key(fu_char('1'));
    goal.key(fu_char('g'));
    goal.key(fu_key(KeyTag::Enter));
    EXPECT_EQ(goal.sent, (std::vector<std::string>{"goal item 1"}));
}

TEST(FollowUpKeys, TabPutsTheMarkedIntoTheInputLine)
{
    FuFixture f;
    f.key(fu_char('2'));
    f.key(fu_char('4'));
    f.key(fu_char('g'));
    // A refresh at work is put together by hand: the flag and a shared stop signal that its worker
    // would watch.
    f.state.follow_ups->refreshing = true;
    f.state.follow_ups->refresh_cancel = std::make_shared<std::atomic<bool>>(false);
    // The test keeps its own share of the signal, so it can still be read if the state lets go of
    // it on stopping.
    const auto cancel = f.state.follow_ups->refresh_cancel;
    EXPECT_EQ(f.key(fu_key(KeyTag::Tab)).variant, OUTCOME_REDRAW);
    // Goal mode becomes the "/goal " prefix, since the text is not sent now but left for editing,
    // and the cursor is put at its end.
    EXPECT_EQ(f.state.input.text, "/goal item 2\nitem 4");
    EXPECT_EQ(f.state.input.cursor, f.state.input.text.size());
    EXPECT_TRUE(cancel->load()) << "the running refresh is stopped";
    EXPECT_FALSE(f.state.follow_ups->refreshing);
    EXPECT_TRUE(f.sent.empty());
    // The line now holds text: the list's keys rest.
    EXPECT_EQ(f.key(fu_char('1')).variant, OUTCOME_NOT_HANDLED);
}

TEST(FollowUpKeys, ZeroAsksForFreshOnesOnce)
{
    FuFixture f;
    // The outcome carries the number of this request, 1 for the first, and the texts of all five
    // choices.
    const app::KeyOutcome out = f.key(fu_char('0'));
    EXPECT_EQ(out.variant, OUTCOME_REFRESH_FOLLOWUPS);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{1}));
    EXPECT_EQ(out.texts.size(), 5u);
    EXPECT_TRUE(f.state.follow_ups->refreshing);
    ASSERT_TRUE(f.state.follow_ups->refresh_cancel);
    EXPECT_EQ(f.state.flash_text, FOLLOWUPS_REFRESHING);
    // The second press is used up but starts nothing, which the unchanged generation confirms.
    EXPECT_EQ(f.key(fu_char('0')).variant, OUTCOME_REDRAW) << "one refresh at a time";
    EXPECT_EQ(f.state.follow_ups->generation, 1u);

    // Esc stops the refresh and keeps the list; a second Esc puts the list away.
    const auto cancel = f.state.follow_ups->refresh_cancel;
    // Stopping raises the generation from 1 to 2, so an answer that still comes in for request 1
    // can be told from a current one.
    f.key(fu_key(KeyTag::Esc));
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(f.state.follow_ups->generation, 2u);
    EXPECT_TRUE(f.state.flash_text.empty());
    ASSERT_TRUE(f.state.follow_ups->held);
    // The size is taken before the second Esc to find what it adds. The header is the second new
    // entry, at before + 1, and the size is asserted first so that this index exists.
    const size_t before = f.state.transcript.size();
    f.key(fu_key(KeyTag::Esc));
    EXPECT_FALSE(f.state.follow_ups->held);
    EXPECT_TRUE(f.state.follow_ups->dismissed);
    // The dismissed list stays in the transcript under its header word.
    ASSERT_GT(f.state.transcript.size(), before + 1);
    EXPECT_NE(f.state.transcript[before + 1].find("dismissed"), std::string::npos);
}

TEST(FollowUpKeys, WithAllEightMarkedZeroOnlySaysSo)
{
    FuFixture f(8);
    for (char c = '1'; c <= '8'; ++c)
        f.key(fu_char(char32_t(c)));
    // Eight marks set bits 0 to 7, which is 0xFF. No unmarked choice is left to replace, so 0
    // starts no refresh.
    EXPECT_EQ(f.held().marked, 0xFF);
    EXPECT_EQ(f.key(fu_char('0')).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(f.state.follow_ups->refreshing);
    EXPECT_EQ(f.state.flash_text, FOLLOWUPS_ALL_SELECTED);
    ASSERT_FALSE(f.state.transcript.empty());
    EXPECT_NE(f.state.transcript.back().find(FOLLOWUPS_ALL_SELECTED), std::string::npos);
}

TEST(FollowUpKeys, TheListRestsWhileItIsNotLive)
{
    struct Case {
        const char* what;
        std::function<void(app::AppState&)> make;
    };
    const std::vector<Case> cases = {
        {"no list", [](app::AppState& s) { s.follow_ups->held.reset(); }},
        {"typed text", [](app::AppState& s) { s.input.text = "x"; }},
        {"an attachment", [](app::AppState& s) { s.attachments = {"a.png"}; }},
        {"a turn at work", [](app::AppState& s) { s.turn_running = 1; }},
        {"side work", [](app::AppState& s) { s.side_job_running = true; }},
    };
    // Each case starts from a new fixture and changes one condition, so a failure points at
    // exactly that condition.
    for (const Case& c : cases) {
        FuFixture f;
        c.make(f.state);
        EXPECT_EQ(f.key(fu_char('1')).variant, OUTCOME_NOT_HANDLED) << c.what;
    }
    // The same side work that silenced the list above does not silence this one, because over_work
    // was set on the list itself.
    FuFixture over;
    over.held().over_work = true;
    over.state.side_job_running = true;
    EXPECT_EQ(over.key(fu_char('1')).variant, OUTCOME_REDRAW) << "a list made to stay over the work";
}

TEST(FollowUpKeys, ThePersonsOwnWordsEndTheRequestsMadeOnTheirOwn)
{
    FuFixture f;
    const app::KeyOutcome refresh = f.key(fu_char('0'));
    ASSERT_EQ(refresh.variant, OUTCOME_REFRESH_FOLLOWUPS);
    const auto more_flag = f.state.follow_ups->refresh_cancel;
    ASSERT_TRUE(more_flag);
    // Now two requests run at once, the one asked for with 0 and the automatic one, each with its
    // own stop signal. Both signals are copied before the cancel, which may release them.
    app::followups_auto_job_arm(f.state);
    const auto auto_flag = f.state.follow_ups->auto_cancel;
    follow_up_work_cancel_call(f.state);
    EXPECT_TRUE(auto_flag->load());
    EXPECT_TRUE(more_flag->load());
    EXPECT_FALSE(f.state.followups_running);
    EXPECT_FALSE(f.state.follow_ups->refreshing);
    EXPECT_TRUE(f.state.follow_ups->posts.empty()) << "the automatic request is not posted any more";
    EXPECT_FALSE(f.state.status.followups_requested_at);
    EXPECT_TRUE(f.state.follow_ups->held) << "the card stays";
}

} // namespace
} // namespace quarnel::keys
