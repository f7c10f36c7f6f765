// tools/shell_choice.h: the shell named by the settings, published for the shell choice; any
// thread.
#pragma once

#include <optional>
#include <string>

namespace quarnel::tools {

// Replaces the process-wide shell setting (the `shell` key of the settings just loaded; none
// when unset). Called on every settings load; the last call wins.
void shell_setting_publish(std::optional<std::string> shell);

// The shell setting last published; read by the shell choice after QUARNEL_SHELL and before
// looking for a shell.
std::optional<std::string> shell_setting_current();

} // namespace quarnel::tools
