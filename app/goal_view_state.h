// app/goal_view_state.h: what the goal window keeps beside the held goal (AppState::goal_state):
// the display snapshot the side panel and the window draw, the goal's status words, and the
// values staged for the next goal, which move onto it when it is installed. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::app {

// The goal as the side panel and the goal window show it.
struct GoalView {
    std::string objective;
    std::string status_label; // in the UI language
    uint32_t turns_used = 0;
    uint32_t turn_ceiling = 0; // 0: none
    bool has_log = false;
    bool operator==(const GoalView&) const = default;
};

// A choice byte that holds nothing.
inline constexpr uint8_t GOAL_CHOICE_NONE = 2;

struct GoalViewState {
    std::optional<GoalView> view;
    // The status words of the side panel, the rule and the status line; empty without a goal.
    std::string status_long;
    std::string status_short;
    // Staged for the next goal.
    uint8_t staged_flag = 0;
    std::optional<std::string> staged_text;
    uint8_t staged_choice = GOAL_CHOICE_NONE;
    // Held with the current goal: what was staged when it was installed.
    uint8_t held_flag = 0;
    std::optional<std::string> held_text;
    uint8_t held_choice = GOAL_CHOICE_NONE;
};

} // namespace quarnel::app
