// app/live_turn_state.h: what the rows above the prompt show of a running turn: live notes, the
// tool calls in flight, the history fold's status, steering words, the stop banner, the
// continuation notice and the improvement run's phase. Written by the stream and turn code, read
// by the drawers; UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/limits/throughput.h"

namespace quarnel::app {

// A short note shown above the prompt until it moves into the transcript history.
struct LiveNote {
    std::string text;
    std::optional<std::string> second;
    int64_t id = 0;
};

// One tool call in flight. `id` is "≡" for the history fold's pseudo row and "!" for a command
// the person typed after "!". `flags[0]` and `flags[1]` are the advisor marks.
struct ToolCallRow {
    std::string id;
    std::string tag;
    std::string label;
    std::string detail;
    std::string detail2;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::array<uint8_t, 4> flags{};
    bool advisor() const { return flags[0] != 0 || flags[1] != 0; }
};

inline constexpr uint8_t FOLD_REASON_NONE = 5;

// The history fold under way; reason 5 is none (0 plain, 1 before your message, 2 mid-turn,
// 3 after a refusal, 4 between steps).
struct FoldStatus {
    uint8_t reason = FOLD_REASON_NONE;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::optional<std::chrono::steady_clock::time_point> last_output;
    bool last_output_thinking = false;
    bool retrying = false;     // on a trimmed copy of the history
    bool request_sent = false; // the request left and no output came yet
    std::array<uint64_t, 2> history_tokens{}; // the first non-zero one counts
    double received_fraction = 0;  // running count of received tokens, rounded when shown
    uint64_t received_count = 0;   // added to it
    double rate = 0;               // tokens a second; shown only when positive and measured
    bool rate_measured = false;
    // The fold's own meter, whose figures the four above show; the model writes; its answer came
    // whole.
    ThroughputMeter meter;
    bool writing = false;
    bool answer_done = false;
};

// A message waiting to steer the running turn, with the display names of its attachments.
struct SteerMessage {
    uint64_t id = 0; // its number in the running turn's steering list
    std::string text;
    std::vector<std::string> attachments;
};

// One subagent as the live rows read it: live while not finished and its state is 0 or 1.
struct SubagentBrief {
    std::string id; // the tool call id of its task call
    uint8_t state = 0;
    bool finished = false;
    bool live() const { return !finished && state < 2; }
};

// The stop banner word: low byte the kind (0 cut at the output limit, 1 step limit spent,
// 2 steps left open, 3 nothing answered, 4 none); kind 2 keeps the open steps in the high 32
// bits, kind 3 the empty answer's stop reason in the second byte (10 none).
inline constexpr uint64_t STOP_BANNER_NONE = 4;
inline constexpr uint64_t stop_banner_word(uint8_t kind, uint32_t open_steps = 0, uint8_t stop_reason = 10)
{
    return uint64_t(kind) | uint64_t(stop_reason) << 8 | uint64_t(open_steps) << 32;
}

// The phase of an improvement run that shows a progress row: 1 auditing, 4 capturing the
// baseline, 6 evaluating an iteration; other kinds show none.
struct RsiPhaseStatus {
    uint32_t kind = 0;
    std::string text;   // its own text, replacing the phase's
    std::string detail;
    std::optional<std::chrono::steady_clock::time_point> started;
};

struct LiveTurnState {
    std::vector<LiveNote> notes;
    std::vector<ToolCallRow> tool_rows;
    FoldStatus fold;
    std::deque<SteerMessage> steer_queue; // oldest first
    std::vector<SubagentBrief> subagents;
    bool task_runner = false;        // subagents run as background tasks
    bool foreground_command = false; // a shell command runs that Ctrl+B can send away
    uint64_t stop_banner = STOP_BANNER_NONE;
    std::optional<std::string> continue_notice;
    std::optional<std::chrono::steady_clock::time_point> continue_at; // for the main loop's timers
    RsiPhaseStatus rsi_phase;
};

} // namespace quarnel::app
