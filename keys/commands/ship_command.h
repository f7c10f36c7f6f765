// keys/commands/ship_command.h: the front of `/ship [--no-ci] [--no-deploy]`: its flags read and
// the moments and repositories it refuses. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

struct ShipFlags {
    bool no_ci = false;
    bool no_deploy = false;
    bool operator==(const ShipFlags&) const = default;
};

// The flags (each may repeat), or the word that is none of them.
struct ShipFlagsRead {
    ShipFlags flags;
    std::optional<std::string> rejected;
};
ShipFlagsRead ship_flags_parse(std::string_view words);

// `/ship WORDS`: a refusal as the answer, else the run's plan and first step.
KeyOutcome slash_ship(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
