// state/settings/shell_setting.h: the process-wide `shell` setting that the command tools' shell
// choice reads after QUARNEL_SHELL; any thread (guarded by its own lock). It lives below the
// tools so that every settings load can publish it.
#pragma once

#include <optional>
#include <string>

namespace quarnel::state {

// Replaces the value (none: no shell set); the last call wins.
void shell_setting_publish(std::optional<std::string> shell);
// The value last published, or none.
std::optional<std::string> shell_setting_current();

} // namespace quarnel::state
