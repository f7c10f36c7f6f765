// tui/session_env.h: the running session's id as its child processes see it; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tui {

// The variable that carries the session's id to child processes.
inline constexpr std::string_view SESSION_ENV_VAR = "QUARNEL_SESSION";

// Records the session's id for every child started from now on (the process's own
// environment is never changed after start; spawners add the variable).
void session_export_env(std::string_view session_id);

// The id exported last, for the spawners; none before the first export.
std::optional<std::string> session_exported_id();

} // namespace quarnel::tui
