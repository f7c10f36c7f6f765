// session/oneshot/effort_note.h: the note a one-shot run gives after its turn about the effort
// level it asked for, by how the model takes effort levels on the connection the turn bound.
// Pure functions over the agent's state; the run's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/effort_notes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// "effort {level}: {reason}" for the requested level, or none when the level goes as asked (the
// request carried it, or "off" where the model has levels or takes none). The reason is
// `agent::effort_note_code`'s for the word the request carried (`sent`, none when it carried
// none): another of the model's levels is a fit, none is the provider's default.
std::optional<std::string> oneshot_effort_note_text(std::string_view level, agent::EffortProviderMode mode,
                                                    const std::optional<std::string>& sent);

// The note for the agent's requested effort word on the capability record its turn bound; none
// without a requested word or without a bound record.
std::optional<std::string> oneshot_effort_note(const agent::AgentState& agent);

} // namespace quarnel::session
