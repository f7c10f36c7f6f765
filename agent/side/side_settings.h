// agent/side/side_settings.h: the settings a session's side requests start from when its back end
// gives them defaults of their own (a `claude-code` session); pure, any thread.
#pragma once

#include "agent/turn_records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SideRequestSettings {
    std::string model;              // the model id the side request names
    std::vector<std::string> list;  // no default fills it
    std::chrono::seconds duration{0};
    uint32_t output_limit = 0;
    uint32_t step_limit = 0;
    std::array<uint8_t, 3> flags{};
    uint8_t count = 0;
    bool operator==(const SideRequestSettings&) const = default;
};

// The defaults of a `claude-code` session's side requests, written over `settings`.
void claude_code_default_model(SideRequestSettings& settings);

// A role draft's request settings started from `settings`: its model and limits, the output
// capped at the side requests' most (4096 tokens); the caller sets the system prompt.
TurnModel side_request_turn_model(const SideRequestSettings& settings);

} // namespace quarnel::agent
