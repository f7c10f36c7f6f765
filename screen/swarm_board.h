// screen/swarm_board.h: the swarm board window drawn in place of the prompt: a box with the
// swarm's task, four panes (roster, posts, one post's message, one member's journal) switched
// with Tab, and the keys line. It settles the window's scroll positions and records the body
// rows it used; the window's keys live with its state. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/swarm_board_state.h"
#include "render/frame_lines.h"
#include "app/app_theme.h"

namespace quarnel::screen {

// The theme's sequences the board writes; all empty with colours off.
struct SwarmBoardRoles {
    std::string_view text;
    std::string_view prompt;
    std::string_view error;
    std::string_view dim;
    std::string_view selected;
    std::string_view literal;
    std::string_view reset;
    bool colours_on() const { return !reset.empty(); }
};

// The roles out of the state's theme (text 0, prompt 3, error 5, dim 6, selected 7, literal 11);
// they borrow the theme.
SwarmBoardRoles swarm_board_roles(const app::Theme& theme);

// What the frame composer does after the board: set its window top, or place the cursor at the
// start of the one-line "make the window larger" message.
struct SwarmBoardDrawn {
    bool drew = false;
    std::optional<uint64_t> window_top;
    std::optional<uint64_t> cursor_line; // column 0
    bool operator==(const SwarmBoardDrawn&) const = default;
};

// Not open: nothing drawn. `width` is the transcript width, `free_rows` the rows left for the
// window (terminal rows, less one in the inline mode, less the lines already in the frame, less
// the status footer).
SwarmBoardDrawn swarm_board_draw(app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width,
                                 uint64_t free_rows, render::FrameLines& lines);

// The body rows the window would use: the members, the posts or the selected post's lines, or
// the journal, within the free rows and at most 12 (24 in the journal pane).
uint64_t swarm_board_body_rows(const app::SwarmBoardState& board, uint64_t free_rows);

} // namespace quarnel::screen
