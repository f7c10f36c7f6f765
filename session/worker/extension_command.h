// session/worker/extension_command.h: an extension's slash command run on the worker, and the
// notice its answer becomes. The worker's thread.
#pragma once

#include <string>
#include <string_view>

#include "agent/turn_records.h"

namespace quarnel::session {

// The notice for `/NAME ARGS`: the extension's answer, or what is missing ("there is no `/NAME`
// command", "/NAME: empty" for an answer of blanks alone).
std::string extension_command_run(agent::ExtensionHooks* host, std::string_view name, std::string_view args);

// The job's text "NAME ARGS" split at its first blank.
std::string extension_command_job(agent::ExtensionHooks* host, std::string_view text);

} // namespace quarnel::session
