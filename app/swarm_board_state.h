// app/swarm_board_state.h: the swarm board window's record: the members, the posts and the
// selected member's journal as the swarm last reported them, and the window's pane, selections
// and scroll positions. UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::app {

// Member states of the board: working, waiting, paused, removed. The members under the prompt
// use further values up to 6.
inline constexpr uint8_t SWARM_MEMBER_WORKING = 0;
inline constexpr uint8_t SWARM_MEMBER_WAITING = 1;
inline constexpr uint8_t SWARM_MEMBER_PAUSED = 2;
inline constexpr uint8_t SWARM_MEMBER_REMOVED = 3;

struct SwarmMember {
    std::string name;
    std::string description;
    std::string first_detail;
    std::string second_detail;
    uint8_t state = SWARM_MEMBER_WORKING;
};

struct SwarmPost {
    std::string header;
    std::string first_line;
    std::vector<std::string> body;
};

// Panes of the window, switched with Tab.
inline constexpr uint8_t SWARM_PANE_ROSTER = 0;
inline constexpr uint8_t SWARM_PANE_POSTS = 1;
inline constexpr uint8_t SWARM_PANE_MESSAGE = 2;
inline constexpr uint8_t SWARM_PANE_JOURNAL = 3;

// A member that is not removed, as the status block lists it.
struct SwarmActivityRow {
    std::string head; // glyph and "@name"
    std::string role;
    std::string until; // " · until HH:MM" of a paused member, else empty
    std::string activity;
    uint64_t started_ms = 0; // 0: none
    uint64_t tokens = 0;
    uint8_t order = 5; // 2 active, 3 failed, 4 paused, 5 waiting
};

// A line of the status block: four segments and a style (1 the check line, else the order code).
struct SwarmStatusLine {
    std::array<std::string, 4> segments;
    uint8_t style = 0;
    bool operator==(const SwarmStatusLine&) const = default;
};

struct SwarmBoardState {
    // The session's swarm hub; none when the session has no swarm.
    std::shared_ptr<agent::SwarmHub> hub;
    // The task of the run started from this UI, until it is stopped.
    std::optional<std::string> title;
    bool open = false;
    uint8_t pane = SWARM_PANE_ROSTER;
    std::string task;
    std::vector<SwarmMember> members;
    std::vector<SwarmPost> posts;     // the selected member's: the ones it wrote or was sent
    std::vector<std::string> journal; // the selected member's
    uint64_t selected_member = 0;
    uint64_t first_member = 0;
    uint64_t selected_post = 0; // none when at or past the post count
    uint64_t first_post = 0;
    uint64_t message_scroll = 0; // row 0 is the post's header
    uint64_t first_journal = 0;
    bool follow_journal = false;
    // Written by the drawing: the body rows of the last frame (the keys' page size).
    uint64_t body_rows = 0;
    // The members listed under the prompt.
    std::vector<SwarmMember> under_prompt;

    // The hub's change count at the last rebuild; a count of 0 rebuilds every time.
    uint64_t version_seen = 0;
    bool running = false; // a swarm runs and has not finished
    std::vector<SwarmActivityRow> activity;
    std::string status_line; // only while running
    std::string title_line;
    uint64_t token_sum = 0;
    uint64_t cost_sum = 0; // picodollars
    bool unpriced = false;
    std::optional<std::string> check_line;
    uint64_t check_started_ms = 0;
    std::string check_output;
    std::vector<SwarmStatusLine> status_block;
    uint64_t clock_key = 0;
    // Whose posts `posts` holds (empty: every post, with no member to choose) and the hub's post
    // count when they were read.
    bool posts_valid = false;
    std::string posts_member;
    uint64_t posts_count = 0;
    // The journal of the selected member as last read: valid, member index and the run's line count.
    bool journal_valid = false;
    uint64_t journal_member = 0;
    uint64_t journal_count = 0;
    // When the model was last rebuilt: wall clock in ms and the steady clock.
    uint64_t rebuilt_wall_ms = 0;
    std::chrono::steady_clock::time_point rebuilt_at{};
};

} // namespace quarnel::app
