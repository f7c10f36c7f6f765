// app/side_panel_state.h: what the side panel shows (its snapshot of the state, taken each frame),
// the panel's own kept records (targets, selection, scroll cache, clock tick, refresh deadline) and
// the limit reset command's pending confirmation. UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/usage_snapshot.h"

namespace quarnel::app {

// ---- limit reset ----

// A limit reset asked for once and waiting for its confirmation until the deadline.
struct PendingResetConfirmation {
    std::string account;
    std::chrono::steady_clock::time_point deadline;
};

// The usage readings themselves live in the errands' `accounts::UsageTable`; this holds only what
// the reset command keeps between its two presses.
struct UsageResetState {
    std::optional<PendingResetConfirmation> pending_reset;
    bool plan_resets = false; // the plan's windows can be reset even when none is used up
};

// ---- snapshot ----

// An instant of the wall clock; nanoseconds of PANEL_NO_TIME mean that there is none.
inline constexpr uint32_t PANEL_NO_TIME = 1'000'000'000;
struct PanelInstant {
    uint64_t seconds = 0;
    uint32_t nanos = PANEL_NO_TIME;
    bool known() const { return nanos != PANEL_NO_TIME; }
};

// Texts of the snapshot borrow from the state they were taken from and live for one frame.
struct PanelTodoStep {
    std::string_view text;
    PanelInstant started;
    uint64_t accumulated_ms = 0;
    bool sub_step = false;
    uint8_t display = 0; // 0 open, 1 waiting, 2 doing, 3 done, 4 blocked
};

struct PanelToolCall {
    std::string_view label;
    std::string_view first_detail;
    std::string_view second_detail;
    std::array<uint8_t, 2> advisor{}; // either set: an advisor consultation
    PanelInstant started;
};

struct PanelJob {
    uint32_t number = 0;
    std::string_view label;
    uint32_t status = 0; // 0 running, 1 exited, 2 killed, 3 ended, 4 stopped
    int32_t exit_code = 0;
    PanelInstant started;
};

struct PanelScheduleRow {
    std::string_view marker;
    std::string_view title;
    std::string_view suffix;
    bool muted = false;
};

struct PanelFile {
    std::string_view path;
    uint32_t added = 0;
    uint32_t removed = 0;
};

// A peer with the letters this session sent it and received from it.
struct PanelPeer {
    std::string_view name;
    uint8_t state = 0; // 0 idle, 1 busy, 2 blocked
    std::string_view doing;
    std::string_view role;
    uint32_t waiting = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
};

// What the last answer reported of the plan's use.
struct LastAnswerUsage {
    bool has_reset = false;
    uint64_t reset_at = 0;
    uint32_t used = 0; // tenths of a percent
};

// The usage section's values. Offer states: 0 none, 1 resets left on the plan, 2 a use awaits
// its confirmation, 3 the plan's limits are reset on the provider's web site.
struct PanelUsageBlock {
    std::optional<LastAnswerUsage> last;
    uint8_t offer = 0;
    bool enter_uses = false;
    uint32_t resets_left = 0;
    std::string_view account;
    const std::vector<accounts::UsageSnapshot>* rows = nullptr;
    uint64_t now = 0; // Unix seconds
};

struct SidePanelSnapshot {
    // Geometry and modes: column, text, bar and usage bar widths.
    std::array<uint64_t, 4> widths{34, 31, 16, 8};
    bool compact = false;
    bool wide_possible = false;
    bool footer = false;
    uint8_t toggles = 0; // 2 collapses the running calls, 4 the files, 8 the peers
    PanelInstant now;

    // Header.
    std::string_view title;
    std::string_view peer_name;
    std::string_view account;
    std::string_view model;
    std::string_view effort_word;
    std::string_view mode_word;
    std::string_view update_notice;
    std::string_view linear_label;

    // Goal: state 0 or 1 a goal (1 with log entries), 2 none.
    uint8_t goal_state = 2;
    uint16_t goal_turns = 0;
    uint16_t goal_ceiling = 0;
    std::string_view goal_objective;
    std::string_view goal_phase;
    std::string_view goal_status_long;
    std::string_view goal_status_short;
    std::string_view goal_detail;

    std::vector<PanelTodoStep> todo;
    std::vector<PanelToolCall> calls;
    uint64_t queued = 0;
    std::vector<PanelJob> jobs;
    std::vector<PanelScheduleRow> schedule;
    std::string_view schedule_note;
    uint64_t schedule_count = 0;

    // Context.
    bool window_known = false;
    uint64_t window = 0;
    uint64_t context_tokens = 0;
    uint64_t fold_point = 0;

    // Index: 1 building, 2 ready, 3 failed, anything else no section.
    uint8_t index_state = 0;
    bool index_stale = false;
    uint32_t index_progress = 0;
    uint64_t index_bytes = 0;
    uint32_t index_files = 0;

    // Memory: changes added, changed, removed by the model, then by hand.
    uint32_t memory_flag = 0;
    uint64_t project_facts = 0;
    uint64_t global_facts = 0;
    std::array<uint32_t, 6> memory_changes{};
    std::string_view last_fact;
    uint64_t last_fact_at = 0;

    // Tokens: cost in 10^-12 dollars; cost state 0 priced, 1 partly unpriced, 2 nothing to show;
    // speed state 0 estimate, 1 measured, 2 none.
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    uint64_t tokens_thinking = 0;
    uint64_t tokens_cache_read = 0;
    uint64_t cost = 0;
    uint8_t cost_state = 2;
    float speed = 0;
    uint8_t speed_state = 2;

    // Usage: state 3 means no section.
    uint8_t usage_state = 3;
    std::optional<PanelUsageBlock> usage;

    std::vector<PanelFile> files;

    // Git: 3 no repository or git off, 2 no pull request, 0 a pull request, 1 its fetch failed.
    uint8_t git_state = 3;
    std::string_view branch;
    std::string_view head;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    uint32_t staged = 0;
    uint32_t modified = 0;
    uint32_t untracked = 0;
    uint32_t conflicts = 0;

    // Pull request: state 0 open, 1 draft, 2 closed, 3 merged; review 0 none, 1 approved,
    // 2 changes requested, 3 review required.
    uint32_t pr_number = 0;
    uint8_t pr_state = 0;
    uint8_t pr_review = 0;
    uint32_t pr_threads = 0;
    uint32_t checks_total = 0;
    uint32_t checks_passed = 0;
    uint32_t checks_failed = 0;
    uint32_t checks_pending = 0;
    uint64_t pr_age = 0; // seconds since it was fetched

    bool peers_on = false;
    std::vector<PanelPeer> peers;
    uint64_t letters_waiting = 0;
    uint64_t letters_held = 0;

    std::vector<std::string_view> mcp_servers;
    std::vector<uint64_t> mcp_calls;
};

// ---- the panel's kept records ----

// What the panel shows of records other threads share (the todo list, the peers), copied once
// per frame so the snapshot's texts have a home that no other thread changes under it.
struct PanelTodoCopy {
    std::string text;
    std::optional<std::chrono::steady_clock::time_point> started;
    uint64_t spent_ms = 0;
    bool sub_step = false;
    uint8_t display = 0;
};
struct PanelPeerCopy {
    std::string name;
    std::string doing;
    std::string role;
    uint8_t state = 0;
    uint32_t waiting = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
};
// The session's memory as the Memory section shows it, read again after each change it reports.
struct PanelMemoryCopy {
    bool on = false;                   // the session has a memory
    std::array<uint64_t, 2> facts{};   // live facts: project, global
    std::array<uint32_t, 6> changes{}; // added, changed, removed by the model; then by hand
    std::string newest;                // the newest live fact's text; empty: none
    uint64_t newest_at = 0;            // Unix seconds
};
struct SidePanelSources {
    std::vector<PanelTodoCopy> todo;
    std::vector<PanelPeerCopy> peers;
    PanelMemoryCopy memory;
};

// A selectable panel line: its index, its target kind and a value (a row's index in its list).
struct SidePanelTarget {
    uint16_t line = 0;
    uint16_t kind = 0;
    uint16_t value = 0;
    bool operator==(const SidePanelTarget&) const = default;
};

// What the last drawn panel was drawn from; state 0 no selection, 1 a selection, 2 nothing cached.
struct SidePanelCacheKey {
    uint8_t state = 2;
    uint64_t selection = 0;
    uint64_t fingerprint = 0;
    uint16_t rows = 0;
    std::array<uint64_t, 4> scroll{};
    uint64_t theme = 0;
};

struct SidePanelClockTick {
    std::chrono::steady_clock::time_point at;
    uint64_t wall_seconds = 0;
};

// The lines themselves and the scroll words live in the state's side_panel_* fields.
struct SidePanelState {
    std::vector<SidePanelTarget> targets;
    // The panel shown as the "session" sheet: its targets, `line` being the sheet's item.
    std::vector<SidePanelTarget> sheet_targets;
    uint64_t drawn = 0;      // lines of the last draw; 0 while hidden
    uint64_t generation = 0; // rises with every redraw and when a shown panel goes
    std::optional<uint64_t> selection;
    SidePanelCacheKey key;
    std::optional<SidePanelClockTick> tick;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::string highlight_scratch;
    uint8_t focus = 0;
    uint8_t toggles = 0;
    SidePanelSnapshot snapshot; // reused frame to frame so a steady panel allocates nothing
    SidePanelSources sources;   // refreshed before each snapshot
    UsageResetState usage;
};

} // namespace quarnel::app
