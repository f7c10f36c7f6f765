// platform/env.h: reads the process environment; any thread (the program does not change its
// environment after start).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::platform {

// The value of a process environment variable, or none when it is unset. An empty value is
// returned as an empty text: whether empty counts is the caller's rule.
std::optional<std::string> env_var(std::string_view name);

} // namespace quarnel::platform
