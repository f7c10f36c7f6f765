// screen/status_rows.h: the short rows under the prompt about work beside the conversation: the
// todo list in compact form when the side panel cannot show it, the running subagents with their
// animated bars, the swarm's members and the pair cycle's status line. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/frame_state.h"
#include "render/frame_lines.h"
#include "screen/frame_build_roles.h"

namespace quarnel::screen {

// What the rows know of this frame.
struct StatusRowsFrame {
    uint16_t width = 80; // the transcript width
    uint16_t rows = 24; // the terminal's rows
    bool plain = true; // no permission question and no question window
    bool side_panel_shown = false;
};

// The session's todo list as this frame shows it under the prompt and on the rule line.
void frame_todo_refresh(app::AppState& state);

// The todo list in compact form (done steps collapsed, a "more" row), only in the plain case,
// without the side panel, and only when it stays in the upper half of the screen.
void compact_todo_draw(const app::AppState& state, const FrameRoles& roles, const StatusRowsFrame& frame,
                       render::FrameLines& lines);

// One row per running subagent that fits, the selected one kept in view, then a "more" row;
// sets the state's subagent-rows-shown mark.
void subagent_rows_draw(app::AppState& state, const FrameRoles& roles, const StatusRowsFrame& frame,
                        render::FrameLines& lines);

// What every subagent row of a frame shares.
struct SubagentRowContext {
    std::optional<std::chrono::steady_clock::time_point> now;
    std::string_view dim;
    std::string_view prompt;
    std::string_view advisor;
    std::string_view bold; // empty with colours off
    std::string_view reset;
    uint64_t width = 80;
};

// Appends one subagent's row to a line the caller started with `prefix_role`: the bar, the marker
// and kind, the activity, the running time and the two usage texts, each dropped when short of room.
void subagent_row_draw(const app::SubagentEntry& agent, const SubagentRowContext& context,
                       std::string_view prefix_role, std::string_view usage_first, std::string_view usage_second,
                       std::string& line);

// The running time: the frozen one, else from the start to the frame instant (0 when unknown).
std::chrono::nanoseconds subagent_running_time(const app::SubagentEntry& agent,
                                               std::optional<std::chrono::steady_clock::time_point> now);

// The running subagent after skipping `n` running ones: its index in the list; none past the end.
std::optional<size_t> running_subagents_nth(std::span<const app::SubagentEntry> agents, size_t n);

// The swarm's members one a line within the row budget (at least 2, at most 9 lines), with a
// "more" line when they do not all fit.
void swarm_line_draw(std::span<const app::SwarmMemberEntry> entries, const FrameRoles& roles, uint64_t width,
                     int64_t row_budget, render::FrameLines& lines);

// The pair cycle's status line, while the cycle runs or is paused (rebuilt only when the width,
// the theme, the UI language or the cycle changed; else the cached line is copied). Answers
// whether a line was drawn.
bool pair_status_line_draw(app::PairState& pair, const FrameRoles& roles, uint16_t width, render::FrameLines& lines);

// One partner's button: "[A · model]", the highlighted one bold (while running) in its own role.
void pair_button_push(std::string& line, char letter, std::string_view model_ref, bool highlighted, bool running,
                      const FrameRoles& roles);

} // namespace quarnel::screen
