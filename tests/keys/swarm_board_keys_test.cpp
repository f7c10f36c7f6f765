// The swarm board's keys on a board without a swarm behind it: the wheel walks three rows in
// every pane while the page keys walk a page; Tab and Shift+Tab alone change the pane.
#include "keys/swarm_board_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "app/swarm_board_render.h"
#include "app/swarm_board_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// The tests send keys to swarm_board_key and read the board's state afterwards, with no screen
// drawn. The fixture fills a board by hand with twenty members, twenty journal lines and one long
// post, and its helper puts the positions back to zero so that one key's step can be read off
// directly. The roster test uses its own state instead: there the posts come from a hub, so the
// hub must be filled and rendered once before the first key.
struct SwarmBoardKeys : ::testing::Test {
    app::AppState state;
    app::SwarmBoardState& board = *state.swarm_board;
    SwarmBoardKeys()
    {
        board.open = true;
        // Five rows make a page step of 5, which can't be mistaken for the wheel's 3, and twenty
        // entries leave room for both without reaching the end.
        board.body_rows = 5;
        for (int i = 0; i < 20; ++i) {
            board.members.push_back(app::SwarmMember{"m" + std::to_string(i)});
            board.journal.push_back("journal line " + std::to_string(i));
        }
        app::SwarmPost post;
        post.header = "#1 m0 \xE2\x86\x92 @lead";
        post.body.assign(20, "a line");
        board.posts.push_back(post);
    }
    // Where the pane's position stands after the key, from 0.
    uint64_t after(uint8_t pane, KeyTag tag)
    {
        // Positions are cleared on each call, so a result never includes the step of an earlier
        // key.
        board.pane = pane;
        board.selected_member = 0;
        board.first_member = 0;
        board.message_scroll = 0;
        board.first_journal = 0;
        board.follow_journal = false;
        (void)swarm_board_key(state, KeyEvent{KeyCode::plain(tag)});
        // Any pane but the roster and the message falls through to the journal's position, so the
        // posts pane can't be measured here.
        return pane == app::SWARM_PANE_ROSTER    ? board.selected_member
               : pane == app::SWARM_PANE_MESSAGE ? board.message_scroll
                                                 : board.first_journal;
    }
};

TEST_F(SwarmBoardKeys, TheWheelWalksThreeRowsAndThePageKeysAPage)
{
    for (const uint8_t pane : {app::SWARM_PANE_ROSTER, app::SWARM_PANE_MESSAGE, app::SWARM_PANE_JOURNAL}) {
        SCOPED_TRACE(int(pane));
        EXPECT_EQ(after(pane, KeyTag::ScrollDown), 3u);
        EXPECT_EQ(after(pane, KeyTag::PageDown), 5u);
        // The positions are unsigned: going up from 0 must stop there, not wrap.
        EXPECT_EQ(after(pane, KeyTag::ScrollUp), 0u);
    }
    // The helper starts from 0, so a full step upward needs a start set by hand: 10 - 3 = 7.
    board.pane = app::SWARM_PANE_ROSTER;
    board.selected_member = 10;
    (void)swarm_board_key(state, KeyEvent{KeyCode::plain(KeyTag::ScrollUp)});
    EXPECT_EQ(board.selected_member, 7u);
}

TEST_F(SwarmBoardKeys, OnlyTabAndShiftTabChangeThePane)
{
    const struct {
        uint8_t mods;
        uint8_t pane;
    } cases[] = {
        {console::MOD_NONE, app::SWARM_PANE_POSTS},
        {console::MOD_SHIFT, app::SWARM_PANE_JOURNAL},
        {console::MOD_CTRL, app::SWARM_PANE_ROSTER},
        {console::MOD_ALT, app::SWARM_PANE_ROSTER},
    };
    for (const auto& c : cases) {
        // Each case starts from the roster again, since the one before may have moved the pane.
        board.pane = app::SWARM_PANE_ROSTER;
        (void)swarm_board_key(state, KeyEvent{KeyCode::plain(KeyTag::Tab), c.mods});
        EXPECT_EQ(board.pane, c.pane) << int(c.mods);
    }
}

// Walking the roster chooses whose posts the posts pane shows.
TEST(SwarmBoardRoster, WalkingTheRosterLoadsTheMembersPosts)
{
    app::AppState state;
    app::SwarmBoardState& board = *state.swarm_board;
    board.hub = std::make_shared<agent::SwarmHub>();
    agent::SwarmState run;
    for (const char* name : {"ann", "bob"}) {
        agent::SwarmMemberRecord member;
        member.name = name;
        run.members.push_back(member);
    }
    run.posts.push_back({1, "ann", {"lead"}, "from ann", 0, false});
    run.posts.push_back({2, "bob", {"lead"}, "from bob", 0, false});
    board.hub->swarm = std::move(run);
    app::swarm_board_render(board);
    board.open = true;
    // The separator after each post makes an extra or missing post show up in the comparison.
    const auto shown = [&] {
        std::string out;
        for (const app::SwarmPost& post : board.posts)
            out += post.first_line + ";";
        return out;
    };
    EXPECT_EQ(shown(), "from ann;");
    (void)swarm_board_key(state, KeyEvent{KeyCode::plain(KeyTag::Down)});
    EXPECT_EQ(board.selected_member, 1u);
    EXPECT_EQ(shown(), "from bob;");
    (void)swarm_board_key(state, KeyEvent{KeyCode::plain(KeyTag::Home)});
    EXPECT_EQ(shown(), "from ann;");
}

} // namespace
} // namespace quarnel::keys
