// app/frame_state.h: what the frame composer keeps in the app state from frame to frame (the
// frame's reused lines, where the cursor goes, the rule's caches) and the session facts the rows
// under the prompt and the rule read that no other record holds yet. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/usage.h"
#include "app/stream_state.h"
#include "render/frame_lines.h"

namespace quarnel::app {

// Where the terminal cursor goes. A window that puts it on one of its own lines sets `placed`;
// otherwise it goes to the prompt's edit position. The event applier clears it.
struct FrameCursor {
    uint32_t placed = 0;
    uint16_t row = 0; // frame line
    uint16_t column = 0; // display column in that line
};

// Where the rule above the input put its parts, for the click handler.
struct RuleLayout {
    uint16_t git_start = 0, git_end = 0;
    uint16_t goal_start = 0, goal_end = 0;
    uint16_t todo_start = 0, todo_end = 0;
    uint16_t jobs_start = 0, jobs_end = 0;
    uint16_t peer_width = 0;
    uint16_t fill = 0;
    uint8_t directory_form = 0; // 0 none, 1 short, 2 full
    uint8_t role_shown = 0, git_shown = 0, goal_shown = 0, todo_shown = 0, jobs_shown = 0;
    bool operator==(const RuleLayout&) const = default;
};

// The rule's two caches: the layout and the built line, each under the key of its inputs.
struct RuleCache {
    bool layout_set = false;
    uint64_t layout_key = 0;
    RuleLayout layout;
    bool line_set = false;
    uint64_t line_key = 0;
    std::string line;
    std::string role_label; // scratch for the compact role label, reused
};

// The repository the session works in, as read at start.
struct GitFacts {
    bool repository = false;
    std::string branch; // empty when detached
    std::string commit; // the full commit id of HEAD, empty before the first commit
};

// One subagent of the session: what the rows under the prompt show of it, and what its `task`
// call's events made of it (the crew lines, its usage, how it ended). Texts are terminal-safe.
inline constexpr size_t SUBAGENT_LINES_MAX = 400;
inline constexpr size_t SUBAGENT_LINE_BYTES_MAX = 1999;
inline constexpr size_t SUBAGENT_DECISIONS_MAX = 16;
inline constexpr size_t SUBAGENT_TEXT_BYTES_MAX = 65'536;
struct SubagentEntry {
    std::string name; // the `task` call's id in the parent; the rows select by it
    std::string kind; // the `subagent_type`, "general" when absent; "advisor" for the advisor
    std::string activity;
    std::optional<std::chrono::steady_clock::time_point> started;
    uint64_t frozen_seconds = 0;
    uint32_t frozen_nanos = 1'000'000'000; // 1e9: still running, no frozen time
    uint8_t state = 0; // 0 running, 1 stop requested, 2 finished, 3 failed, 4 stopped
    uint64_t tokens = 0;
    uint64_t cost = 0; // units of 10^-12 dollars; see `cost_known`
    bool cost_known = false;
    ai::Usage usage; // summed over its steps; the cost part also takes its tools' costs
    std::string description; // the first line of `description`, trimmed
    std::string model;       // the model text its child was started on; empty when it names none
    std::string prompt;      // cut to 64 KiB
    std::vector<std::string> lines; // the crew lines, at most 400
    std::string answer;             // its final output, cut to 64 KiB
    std::vector<DecisionLine> pending_decisions; // waiting for their call's line, at most 16
    std::string row_status, row_summary; // the parent's row, kept when it went to the background
    std::optional<std::chrono::nanoseconds> ran_for;
    uint64_t lines_dropped = 0;
    uint32_t steps = 0;
    uint32_t auto_approvals = 0;
    bool backgrounded = false;
    uint8_t last_line_kind = 2; // 0 thinking, 1 answer text, 2 anything else
};

// Running, or asked to stop and not stopped yet.
inline bool subagent_running(const SubagentEntry& entry) { return entry.state < 2; }

// One member of a running swarm as the line under the prompt shows it.
struct SwarmMemberEntry {
    std::string name;
    std::string description;
    std::string first_detail;
    std::string second_detail;
    uint8_t state = 0; // 0-6
};

// One step of the session's todo list.
struct TodoStepEntry {
    std::string text;
    uint8_t state = 0; // 0 ready, 1 waiting for another step, 2 in progress, 3 done, 4 blocked
    uint32_t number = 0;
    std::string after; // the unfinished steps it waits for ("#2,#3"); empty when none
};

// The pair cycle as its status line under the prompt shows it, with that line's cache.
enum class PairPause : uint8_t { Paused = 0, Errors = 1, Stalemate = 2, RoundCap = 3, SwitchFailed = 4 };
struct PairPartner {
    std::string model_ref; // MODEL@ACCOUNT
    uint32_t questions = 0;
    uint64_t tokens = 0;
    uint64_t cost = 0; // units of 10^-12 dollars
};
struct PairState {
    uint8_t state = 0; // 0 running, 1 paused, 2 and above: no line
    PairPause pause = PairPause::Paused;
    uint8_t phase = 0; // 0 A works, 1 B works, 2 between turns
    uint8_t next = 0; // between turns: 0 A, 1 B
    uint32_t round = 0;
    uint32_t round_limit = 0;
    PairPartner a;
    PairPartner b;
    bool discuss = false;
    bool consensus = false;
    std::string latest;
    uint64_t changes = 0; // raised by the pair cycle at every change it makes
    // The cached line and its key.
    bool cache_valid = false;
    uint64_t cache_fingerprint = 0;
    uint16_t cache_width = 0;
    bool cache_translates = false;
    uint64_t cache_changes = 0;
    std::string cache_line;
};

struct FrameState {
    render::FrameLines lines;
    FrameCursor cursor;
    // The last frame drew a window in the prompt's place.
    bool window_drawn = false;
    int64_t window_top = -1; // frame line where the open window begins
    // Set by a window too small to draw: its one-line notice stands at `window_top`.
    bool small_window = false;
    int64_t menu_first_row = -1;
    int64_t stash_line = -1; // frame line of the stash row, -1 when it is not drawn
    bool recall_cursor = false;
    uint64_t recall_line = 0;
    bool subagent_rows_shown = false;
    bool spend_row_shown = false;
    uint64_t follow_ups_lines = 0; // rows the follow-up choices added above the prompt
    std::optional<std::chrono::steady_clock::time_point> now; // the frame instant
    bool fullscreen = true; // the UI owns the whole screen (else it lives in the scrollback)
    RuleCache rule;

    // Session facts the frame reads; set at start (and by their owners as they change).
    GitFacts git;
    std::string peer_name;
    std::string working_dir; // as given at start
    std::string working_dir_text; // its display form ("~" for the home), computed once
    std::string goal_words; // the goal's status words, empty when no goal
    bool sign_in_pending = false;
    std::vector<SubagentEntry> subagents; // oldest first, at most 64 once ended ones can go
    uint64_t subagents_removed = 0;        // entries dropped from the front: numbers never change
    std::optional<std::string> selected_subagent;
    std::vector<SwarmMemberEntry> swarm_members;
    std::vector<TodoStepEntry> todo;
    std::optional<PairState> pair;
};

} // namespace quarnel::app
