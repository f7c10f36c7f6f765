// app/confirm_state.h: the small windows that replace the prompt to confirm or tell one thing:
// the worktree "/new drop" confirmation, the "/new" and "/restart" summary, the refused-key
// window, the worktree process notices and the effort table. UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/effort.h"
#include "console/input_event.h"

namespace quarnel::app {

// A one-row confirmation: the action word, the key that confirms it (none: no key of its own)
// and the highlighted button (1 the action, 0 cancel).
struct ConfirmRecord {
    std::string label;
    std::optional<console::KeyEvent> key;
    uint8_t selected = 0;
};

struct NewDropConfirm {
    std::string text;
    ConfirmRecord confirm;
    std::string worktree; // the worktree the discard concerns
};

inline constexpr uint8_t SUMMARY_NEW = 0;
inline constexpr uint8_t SUMMARY_RESTART = 1;

struct NewSummary {
    uint8_t kind = SUMMARY_NEW;
    std::vector<std::string> lines; // the work that would be left behind or carried over
    ConfirmRecord confirm;
    bool work_running = false; // jobs or subagents run
    bool offers_stop = false;  // "s" stops them first
};

inline constexpr uint8_t REFUSED_SIGN_IN = 0;
inline constexpr uint8_t REFUSED_LATER = 1;
inline constexpr uint8_t REFUSED_ACCOUNTS = 2;

struct RefusedKeyWindow {
    std::string account;
    std::string message; // the provider's
    std::string title;   // "key refused: {who} — needs a sign-in"
    uint8_t selected = REFUSED_SIGN_IN;
};

struct WorktreeNotice {
    std::string title;
    std::string text;
};

inline constexpr size_t EFFORT_LEVELS = 0;
inline constexpr size_t EFFORT_OUTPUT = 1;
inline constexpr size_t EFFORT_SPEED = 2;
inline constexpr size_t EFFORT_CONTEXT = 3;

struct EffortWindowState {
    bool open = false;
    std::string title;
    // Levels, output limits, speeds, context windows; each with its selected position and a
    // flag per row for values over what the model's catalog entry allows.
    std::array<std::vector<std::string>, 4> options;
    std::array<size_t, 4> selected{};
    std::array<std::vector<uint8_t>, 4> over_spec;
    size_t focused_column = 0;
    // The values behind the rows of each column, as the opener offered them: levels, output
    // limits in tokens, speed tier texts, context windows in tokens (0: the model's own).
    std::vector<ai::EffortLevel> level_values;
    std::vector<uint64_t> output_values;
    std::vector<std::string> speed_values;
    std::vector<uint64_t> context_values;
    // The note beside each level where a request would not send it as chosen (empty: none).
    std::vector<std::string> level_notes;
    uint64_t height = 0; // written by the drawer for the mouse handlers
    bool has_speeds() const { return !options[EFFORT_SPEED].empty(); }
};

struct ConfirmWindowsState {
    std::optional<NewDropConfirm> new_drop;
    std::optional<NewSummary> summary;
    std::optional<RefusedKeyWindow> refused;
    std::array<std::optional<WorktreeNotice>, 2> worktree_notices;
    EffortWindowState effort;
    // A worktree is being removed; its status text while it runs.
    std::optional<std::string> worktree_operation;
};

} // namespace quarnel::app
