// session/oneshot/task_parent.h: whether this process was started by the task parent that an environment
// variable names; any thread.
#pragma once

#include "state/env_source.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quarnel::session {

// A process id as the task variables carry it: an optional "+" then decimal digits, within
// 32 bits; none for anything else.
std::optional<uint32_t> task_parent_pid_parse(std::string_view text);

// (is the parent, the named id). (false, 0) when the variable is absent or not an id; (false,
// id) when the parent process cannot be found out.
std::pair<bool, uint32_t> env_pid_is_parent(const state::EnvSource& env, std::string_view name);

} // namespace quarnel::session
