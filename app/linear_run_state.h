// app/linear_run_state.h: what the UI keeps for the session's Linear work: the autopilot's run (its
// queue, what it waits for, the issue's description as it began) and the attached issue. In
// memory only; UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/linear/autopilot_queue.h"

namespace quarnel::app {

enum class AutopilotAwait : uint8_t { None, Begin, Goal, Outcome };

struct LinearRunState {
    std::optional<tools::linear::Autopilot> autopilot;
    AutopilotAwait awaiting = AutopilotAwait::None;
    std::optional<std::string> expected_description;
    std::optional<std::string> attached_issue; // the identifier the session's /linear requests default to
};

} // namespace quarnel::app
