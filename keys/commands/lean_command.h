// keys/commands/lean_command.h: `/lean`, the UI's handle on the built-in proof checker: how it is
// set for the session, the `lean_check` tool always on or back to when Lean comes up, the
// verification mode, one file checked on the spot, and the Lean of past journals audited. UI
// thread; the check and the audit run here, synchronously.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome lean_command(app::AppState& state, std::string_view words);

// The session's working directory: the cached one, else the process's, else ".".
std::filesystem::path session_cwd(app::AppState& state);

} // namespace quarnel::keys
