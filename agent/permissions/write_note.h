// agent/permissions/write_note.h: the note that points a shell write outside the work to the
// project's own hidden directory, and names the rule that would allow it when one fits; runs on
// the thread that holds the session.
#pragma once

#include "agent/permissions/gate.h"

#include <optional>
#include <string>

namespace quarnel::agent {

std::optional<std::string> write_place_note(const PermitSession& session, const ToolCall& call);

} // namespace quarnel::agent
