// app/input_keys_state.h: what the key and paste handlers of the prompt keep between two events:
// the grey tail and the suggester's timing, the Ctrl+C arm, the double Esc,
// the permission mode saved across yolo, the quit guard. UI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/permission_card.h"

namespace quarnel::app {

// The input focus mode of the prompt: any other value means a question stands in its place.
inline constexpr uint32_t INPUT_FOCUS_PROMPT = 5;
// The commands picker's selection when no button is highlighted.
inline constexpr uint8_t PICKER_CLOSED = 10;

struct InputKeysState {
    // ---- grey tail and suggester ----
    std::string grey_tail;
    // The suggester's text is a proposal for the empty input.
    bool tail_for_empty = false;
    std::string suggester_text;
    std::string suggester_asked;
    bool suggester_ask_now = false;
    // When the suggester is to be asked; none while it is not.
    std::optional<std::chrono::steady_clock::time_point> suggester_deadline;
    // The request in flight: the input it was made for, when it started (none: none in flight)
    // and its serial, the newest asked; an answer of another serial is late.
    std::string suggester_request_prefix;
    std::optional<std::chrono::steady_clock::time_point> suggester_request_at;
    int32_t suggester_serial = 0;

    // ---- prompt keys ----
    uint32_t focus_mode = INPUT_FOCUS_PROMPT;
    bool slash_started = false;
    bool ctrl_c_armed = false;
    // The person has a message to go back to, and when the last Esc at rest came.
    bool rewind_target = false;
    std::optional<std::chrono::steady_clock::time_point> last_esc_at;
    // The rule that the last refused call offered; empty when none.
    std::string offered_rule;
    // The first quit was refused (unsaved settings edits); the next one goes through.
    bool quit_refused = false;
    // The armed schedules were named once, by the quit guard or before a new or resumed
    // conversation (for the rest of the session), and the running background jobs and subagents
    // let go the quit guard named last (a change of them, or a job started since, is named again).
    bool quit_schedules_warned = false;
    std::optional<std::pair<std::vector<uint32_t>, size_t>> quit_warned_jobs;

    // The terminal reported a light background (it takes part in the choice of the theme).
    bool light_background = false;

    // ---- focus reports ----
    bool focus_reported = false;
    std::optional<std::chrono::steady_clock::time_point> focus_left_at;
    // The two activity instants that a return after a long absence resets.
    std::optional<std::chrono::steady_clock::time_point> activity_at;
    std::optional<std::chrono::steady_clock::time_point> activity_seen_at;
};

} // namespace quarnel::app
