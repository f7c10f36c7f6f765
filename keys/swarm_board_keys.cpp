// keys/swarm_board_keys.cpp: the swarm board window's keys.
#include "keys/swarm_board_keys.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/input_box.h"
#include "app/swarm_board_render.h"
#include "app/swarm_board_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

constexpr int64_t SWARM_WHEEL_ROWS = 3;

// Moves `value` by `delta` within [0, last].
uint64_t swarm_step(uint64_t value, int64_t delta, uint64_t last)
{
    if (delta < 0)
        return value > uint64_t(-delta) ? value - uint64_t(-delta) : 0;
    return std::min(value + uint64_t(delta), last);
}

void swarm_walk(app::SwarmBoardState& board, int64_t delta)
{
    switch (board.pane) {
    case app::SWARM_PANE_ROSTER:
        if (!board.members.empty())
            board.selected_member = swarm_step(board.selected_member, delta, board.members.size() - 1);
        // The posts pane shows the member under the cursor.
        app::swarm_board_member_posts(board);
        break;
    case app::SWARM_PANE_POSTS:
        if (!board.posts.empty()) {
            const uint64_t before = board.selected_post;
            board.selected_post = swarm_step(std::min<uint64_t>(board.selected_post, board.posts.size() - 1), delta,
                                             board.posts.size() - 1);
            if (board.selected_post != before)
                board.message_scroll = 0;
        }
        break;
    case app::SWARM_PANE_MESSAGE:
        if (board.selected_post < board.posts.size())
            board.message_scroll = swarm_step(board.message_scroll, delta, board.posts[board.selected_post].body.size());
        break;
    default: {
        const uint64_t page = std::max<uint64_t>(board.body_rows, 1);
        const uint64_t end = board.journal.size() > page ? board.journal.size() - page : 0;
        board.first_journal = swarm_step(board.first_journal, delta, end);
        // Back at the end the journal follows new lines again.
        board.follow_journal = board.first_journal == end;
        break;
    }
    }
}

} // namespace

KeyOutcome swarm_board_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SwarmBoardState& board = *state.swarm_board;
    const KeyTag tag = key.code.tag();
    const bool plain = key.mods == console::MOD_NONE;
    const int64_t page = int64_t(std::max<uint64_t>(board.body_rows, 1));
    if (key.is_plain(KeyTag::Esc)) {
        board.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    if (tag == KeyTag::Tab && (plain || key.mods == console::MOD_SHIFT)) {
        const bool back = key.mods == console::MOD_SHIFT;
        board.pane = uint8_t((board.pane + (back ? 3 : 1)) % 4);
        board.message_scroll = 0;
    } else if (plain && tag == KeyTag::Up) {
        swarm_walk(board, -1);
    } else if (plain && tag == KeyTag::Down) {
        swarm_walk(board, 1);
    } else if (plain && tag == KeyTag::PageUp) {
        swarm_walk(board, -page);
    } else if (plain && tag == KeyTag::PageDown) {
        swarm_walk(board, page);
    } else if (tag == KeyTag::Wheel || tag == KeyTag::ScrollUp || tag == KeyTag::ScrollDown) {
        // The wheel reaches an open window as a scroll key; either way it walks three rows.
        const bool up = tag == KeyTag::Wheel ? key.code.up() : tag == KeyTag::ScrollUp;
        swarm_walk(board, up ? -SWARM_WHEEL_ROWS : SWARM_WHEEL_ROWS);
    } else if (plain && tag == KeyTag::Home) {
        swarm_walk(board, INT32_MIN);
    } else if (plain && tag == KeyTag::End) {
        swarm_walk(board, INT32_MAX);
    } else if (key.is_plain(KeyTag::Enter) &&
               (board.pane == app::SWARM_PANE_ROSTER || board.pane == app::SWARM_PANE_JOURNAL)) {
        // A word to the selected member (the journal is that member's): the window closes on the
        // prompt started for it.
        if (board.selected_member >= board.members.size())
            return outcome(OUTCOME_REDRAW);
        board.open = false;
        app::input_replace_text(state, "@" + board.members[board.selected_member].name + " ");
        return outcome(OUTCOME_REDRAW);
    } else if (key.is_plain(KeyTag::Enter) && board.pane == app::SWARM_PANE_POSTS) {
        // The post under the cursor opens whole.
        board.pane = app::SWARM_PANE_MESSAGE;
        board.message_scroll = 0;
    }
    // Every other key stays with the window, so nothing reaches the hidden prompt.
    app::swarm_board_sync(board);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
