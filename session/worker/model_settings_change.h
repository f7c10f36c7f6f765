// session/worker/model_settings_change.h: a change of the session model's settings as the UI
// sends it to the session worker, apart from the operations that apply it
// (session/worker/agent_operations.h), so the job's senders do not compile the agent's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::session {

// A change of the current model's settings made in the UI: the model it is for, an effort level
// (0 to 5; 6 leaves it), a context window and a new name for the model; `limits_again` has the
// window and fold point read again before the next turn (the Codex home's config.toml changed).
struct ModelSettingsChange {
    std::string model;
    uint8_t effort = 6;
    std::optional<uint32_t> context_window;
    std::optional<std::string> rename;
    bool limits_again = false;
    bool operator==(const ModelSettingsChange&) const = default;
};

} // namespace quarnel::session
