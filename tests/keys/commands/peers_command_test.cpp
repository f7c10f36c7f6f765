// `/peers` and `/send` as the dispatcher reads them: the switch works in any session, the other
// words need peers on here, dropped letters are gone, and a letter goes out only with words.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/frame_state.h"
#include "keys/commands/peers_command.h"
#include "keys/slash_dispatch.h"

namespace quarnel::keys {
namespace {

struct PeersCommand : ::testing::Test {
    app::AppState state;

    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    bool shown(std::string_view text) const
    {
        return std::any_of(state.transcript.begin(), state.transcript.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

TEST_F(PeersCommand, OnAndOffWorkEvenWhenPeersAreOffHere)
{
    state.settings.peers = state::SettingToggle::Off;
    const KeyOutcome on = run("/peers on");
    ASSERT_EQ(on.variant, OUTCOME_PEERS_SET);
    EXPECT_EQ(on.numbers, (std::vector<int64_t>{PEERS_SET_CASE, 1}));
    EXPECT_EQ(run("/peers off now").numbers, (std::vector<int64_t>{PEERS_SET_CASE, 0}));

    state.peer_letters_queued = {"a letter"};
    EXPECT_NE(run("/peers let").variant, OUTCOME_PEERS);
    EXPECT_TRUE(shown(PEERS_OFF_HERE));
    EXPECT_EQ(state.peer_letters_queued.size(), 1u);
}

// Switched off while the session is among its peers (it has its name there), the letters held
// since are still let in.
TEST_F(PeersCommand, PeersSwitchedOffInTheSessionStillLetTheHeldLettersIn)
{
    state.frame->peer_name = "shop";
    state.settings.peers = state::SettingToggle::Off;
    state.peer_letters_held = {{"a held letter", ""}};
    run("/peers let");
    EXPECT_FALSE(shown(PEERS_OFF_HERE));
    EXPECT_TRUE(state.peer_letters_held.empty());
    EXPECT_EQ(state.peer_letters_queued, std::vector<std::string>{"a held letter"});
    EXPECT_TRUE(shown("\xE2\x8A\xA0 1 let in"));
}

TEST_F(PeersCommand, TheWordsAndWhatTheyHandOn)
{
    const KeyOutcome view = run("/peers");
    ASSERT_EQ(view.variant, OUTCOME_PEERS);
    EXPECT_EQ(view.texts, std::vector<std::string>{"view"});
    const KeyOutcome name = run("/peers name");
    ASSERT_EQ(name.variant, OUTCOME_PEERS);
    EXPECT_EQ(name.texts, (std::vector<std::string>{"name", ""}));

    state.peer_letters_queued = {"one", "two"};
    state.peer_letters_held = {{"held", ""}};
    run("/peers rm");
    EXPECT_TRUE(state.peer_letters_queued.empty());
    EXPECT_TRUE(state.peer_letters_held.empty());
    EXPECT_TRUE(shown("\xE2\x8A\xA0 3 dropped unread"));

    run("/peers Let");
    EXPECT_TRUE(shown(PEERS_USAGE));
}

TEST_F(PeersCommand, LetPutsTheHeldLettersLast)
{
    state.peer_letters_queued = {"w1", "w2", "w3"};
    state.peer_letters_held = {{"h1", "m-1"}, {"h2", ""}};
    run("/peers let");
    EXPECT_EQ(state.peer_letters_queued, (std::vector<std::string>{"w1", "w2", "w3", "h1", "h2"}));
    EXPECT_TRUE(state.peer_letters_held.empty());
    // Each keeps its id, under which the turn that reads it shows it; no sender is owed a word.
    ASSERT_EQ(state.peer_letters_waking.size(), 2u);
    EXPECT_EQ(state.peer_letters_waking[0].id, "m-1");
    EXPECT_EQ(state.peer_letters_waking[1].id, "");
    EXPECT_TRUE(state.peer_letters_waking[0].from.empty());
    EXPECT_TRUE(shown("\xE2\x8A\xA0 5 let in"));
    // Nothing held: the waiting ones stay as they are.
    run("/peers let");
    EXPECT_EQ(state.peer_letters_queued.size(), 5u);
}

TEST_F(PeersCommand, SendNeedsANameAndWords)
{
    for (const char* line : {"/send", "/send beta", "/send beta    "}) {
        app::AppState fresh;
        EXPECT_NE(slash_dispatch(fresh, line)->variant, OUTCOME_PEERS) << line;
    }
    // Writing is the person's word: the runs of automatic and letter turns start afresh.
    state.status.peer_turns_used = 2;
    state.auto_turns.in_a_row = 3;
    const KeyOutcome sent = run("/send beta  please rebase ");
    ASSERT_EQ(sent.variant, OUTCOME_PEERS);
    EXPECT_EQ(sent.texts, (std::vector<std::string>{"send", "beta", "please rebase"}));
    EXPECT_EQ(state.status.peer_turns_used, 0u);
    EXPECT_EQ(state.auto_turns.in_a_row, 0u);

    state.settings.peers = state::SettingToggle::Off;
    EXPECT_NE(run("/send beta hello").variant, OUTCOME_PEERS);
}

} // namespace
} // namespace quarnel::keys
