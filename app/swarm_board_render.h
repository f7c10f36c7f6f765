// app/swarm_board_render.h: the swarm board's model built from the hub (member, post and activity
// rows, the status line and the status block under the prompt), the `/swarm` report and the
// small texts they share. UI thread; each read takes the hub lock once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "app/swarm_board_state.h"

namespace quarnel::app {

// The `/swarm` report ("swarm · TASK", the members, the check, the posts, the kept worktrees);
// none when there is no run, or when the run finished and no member worktree is left on disk.
std::optional<std::string> swarm_status_text(agent::SwarmHub& hub);

// Name and worktree of every member that has one, in member order.
std::vector<std::pair<std::string, std::filesystem::path>>
swarm_kept_worktrees(const std::vector<agent::SwarmMemberRecord>& members);

// Rebuilds the model when the hub's change count moved (or is 0); true when it rebuilt.
bool swarm_board_render(SwarmBoardState& board);

// The posts of the member under the roster cursor (every post when there is no member), read
// again when another member is chosen or the board has new posts.
void swarm_board_member_posts(SwarmBoardState& board);

// While the window is open: the selected member's journal read again when it grew, and every
// selection and scroll position kept inside its list.
void swarm_board_sync(SwarmBoardState& board);

// The status block at `now_ms` (ms since 1970), with its clock key.
void swarm_status_lines(SwarmBoardState& board, uint64_t now_ms);
// Changes only when one of the block's elapsed labels would read differently.
uint64_t swarm_clock_key(const SwarmBoardState& board, uint64_t now_ms);
// The tick's part: the block redone when its clock key moved since the last rebuild; true then.
bool swarm_status_tick(SwarmBoardState& board);

// "42s", "5m", "3h", "2d" from `start_ms` to `now_ms` (0s when the clock went back).
std::string swarm_elapsed(uint64_t start_ms, uint64_t now_ms);
// Whitespace runs made one space, then display-safe.
std::string squash_line_sanitized(std::string_view text);
// "until HH:MM" for a paused member that has a return time; else none.
std::optional<std::string> swarm_member_until(const agent::SwarmMemberRecord& member);
// A run's recent journal lines, oldest first, display-safe.
std::vector<std::string> swarm_journal_lines(const agent::MemberVitals& vitals);
bool activity_row_order(const SwarmActivityRow& a, const SwarmActivityRow& b);

// The turn that lets an idle lead read the posts waiting for it (the board redrawn first); none
// while a turn runs or nothing waits.
std::optional<TurnJob> swarm_lead_wake_job(AppState& state);

// Keeps the selections and scroll positions inside the current lists (page height `body_rows`).
void swarm_board_clamp(SwarmBoardState& board);

} // namespace quarnel::app
