// screen/status_footer.h: the status line, the last row of every frame: the model, the state
// of the session, then short items under the width of the main column (the earliest first;
// the later give way), and one key hint when the prompt is idle. Built from a StatusView, a
// plain record of what it shows, which status_view_from reads out of the state; cached in the
// state under a key of every input. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/status_line_writer.h"
#include "screen/cost_row.h"

namespace quarnel::screen {

// The theme's sequences the status line writes; with colours off all are empty.
struct StatusRoles {
    std::string_view heading;
    std::string_view status;
    std::string_view prompt;
    std::string_view warn;
    std::string_view error;
    std::string_view dim;
    std::array<std::string_view, 5> effort{}; // low … max
    std::string_view reset;
    uint64_t fingerprint = 0;
    bool colours_on() const { return !reset.empty(); }
    std::string_view bold() const { return colours_on() ? "\x1b[1m" : ""; }
};
StatusRoles status_roles_from(const app::Theme& theme);

enum class StatusKeyHint : uint8_t { None = 0, Commands = 1, Interrupt = 2, StopCycle = 3 };

// The effort item: the level shown (1 low … 5 max; 0 no item), its marks and the output budget.
struct StatusEffort {
    uint8_t level = 0;
    bool sent_differs = false;     // the request settings fell back to another level: "*"
    std::string_view sent_text;    // "→" and this when the last request sent another effort
    uint32_t budget = 0;
    bool budget_overridden = false; // a session override that differs from the settings: "*"
    std::string note;               // why the last request did not send the level as chosen
};

// Everything the line shows, in its order.
struct StatusView {
    uint64_t width = 80;
    bool translates = false;
    std::string_view model_label;
    uint64_t model_label_width = 0;
    std::string_view state_label;
    uint64_t rows_below = 0;
    std::optional<state::PermissionMode> permission;
    bool agy_tools = false;
    bool quit_armed = false;
    bool rewind_armed = false;
    uint64_t queued = 0;
    std::string_view rsi_text;
    std::string_view pair_text;
    std::string_view update_text;
    bool auto_off = false;
    bool dream = false;
    std::optional<uint64_t> followups_elapsed_ms; // present while follow-ups are being prepared
    std::string_view schedule_text; // empty while the side panel shows it
    std::string_view swarm_text;
    uint64_t peer_pending = 0;
    uint64_t peer_held = 0;
    bool peer_turns_out = false;
    bool queue_hint = false;
    uint64_t attached = 0;
    StatusEffort effort;
    std::string_view tier; // "fast", "ultrafast", or empty
    std::optional<std::pair<uint64_t, uint64_t>> rotation;      // position (from 0), length
    std::optional<uint64_t> rotation_next;                      // the next position (from 0)
    std::string_view rotation_next_entry;
    bool side_panel = false;
    ContextView context;
    bool cost_row_shown = false;
    uint64_t tokens = 0;
    std::optional<uint64_t> quota_left_percent;
    std::optional<float> rate;  // tokens per second
    bool rate_estimated = false;
    std::optional<uint8_t> cache_last;
    uint32_t cache_samples = 0;
    uint64_t cache_sum = 0;
    std::span<const std::string> extra_texts;
    StatusKeyHint key_hint = StatusKeyHint::None;
};

// Reads the view out of the state for this frame.
StatusView status_view_from(const app::AppState& state);

// The state label: " · awaiting your decision", " · ready" and the like.
std::string_view status_state_label(const app::AppState& state);
// The smaller percentage left of the current account's two usage windows, when one is known.
std::optional<uint64_t> status_quota_left(const app::AppState& state);
// The output token budget of the current model at the shown effort.
uint32_t output_budget_tokens(const app::AppState& state);

// The key of every input of the line.
uint64_t status_view_key(const StatusView& view, const StatusRoles& roles);
// Writes the whole line (no cache).
void status_line_build(const StatusView& view, const StatusRoles& roles, std::string& line);

// Appends the status line for this frame, rebuilding the state's cached text only when its key
// changed.
void status_footer_draw(app::AppState& state, std::string& line);

} // namespace quarnel::screen
