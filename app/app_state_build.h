// app/app_state_build.h: the terminal UI's one state as the interactive UI starts: its theme and
// the model's names and effort; UI thread (at start-up).
#pragma once

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "agent/effort_ladder.h"

namespace quarnel::app {

// Everything else starts empty; the terminal start-up fills in the settings afterwards. Takes the
// selected-account label out of its process-wide cell.
std::unique_ptr<AppState> app_state_build(std::string_view model_reference, const render::ThemeConfig& config);

// The model's names and the starting effort from a MODEL@ACCOUNT reference and the levels the
// model accepts; an account label (a chosen composite) goes in front of the title and label.
struct ModelStart {
    ModelTitle title;
    agent::EffortLadder ladder;
    ai::EffortLevel effort = ai::EffortLevel::Off;
};
// The starting level: a suffix level the ladder holds, else xhigh for high when held, else the
// highest level below it, else the lowest; without a suffix off when held, else the lowest.
ai::EffortLevel model_start_effort(std::optional<ai::EffortLevel> suffix, const ai::EffortList& ladder);
ModelStart model_start_resolve(std::string_view model_reference, const std::optional<std::string>& account_label);

} // namespace quarnel::app
