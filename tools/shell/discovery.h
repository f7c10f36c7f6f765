// tools/shell/discovery.h: which shell runs the model's commands (settings, QUARNEL_SHELL, or
// a search found once per process) and the bash tool's description; any thread.
#pragma once

#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

struct Shell {
    std::string path;
    bool is_powershell = false;
    bool operator==(const Shell&) const = default;
};

enum class ShellKind : uint8_t { Posix = 0, Pwsh = 1, WindowsPowerShell = 2 };

// The shell of settings.toml when set (`state::shell_setting_current`), else QUARNEL_SHELL when set and not empty, else the
// one found on PATH (bash, then sh; pwsh only when neither is there). Error texts:
// "{} names {}, and there is no such file" and the not-found text.
Result<Shell> choose_shell();
ShellKind shell_kind_of_path(std::string_view path);
ShellKind shell_kind();
bool shell_is_powershell();
// The bash tool's description for commands run in a shell of this kind.
std::string_view bash_tool_description_for(ShellKind kind);
// Programs are found by name with platform::find_program_on_path, which looks only in the
// absolute entries of PATH.

} // namespace quarnel::tools
