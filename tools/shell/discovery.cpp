/*
 * Decides which shell commands run in and which tool description goes with it. The settings value
 * comes first, then the environment variable, then a search of the machine; the first source that
 * is set decides alone, so a named shell that does not exist is an error and not a reason to try
 * the next. The kind and PowerShell queries make that choice anew on each call, so they follow a
 * changed setting, while the search runs once per process.
 */
#include "tools/shell/discovery.h"

#include "platform/env.h"
#include "platform/path_search.h"
#include "state/settings/shell_setting.h"
#include "text/ascii.h"

#include <filesystem>

namespace quarnel::tools {

namespace {

constexpr std::string_view NOT_FOUND_TEXT =
    "the bash tool runs bash or sh, and neither was found: install bash (https://www.gnu.org/software/bash/), "
    "or name a shell in settings.toml as shell = \"/bin/bash\"";

// The path is taken as written: a bare `bash` is looked for in the working directory, not on PATH.
bool names_a_file(const std::string& path)
{
    // With an error_code a failed lookup does not throw; it counts as no file.
    std::error_code error;
    const auto status = std::filesystem::status(path, error); // links followed
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

Result<Shell> named_shell(std::string_view who, const std::string& path)
{
    if (!names_a_file(path))
        return std::unexpected(Error(ErrorKind::NotFound, std::string(who) + " names " + path + ", and there is no such file"));
    return Shell{.path = path, .is_powershell = shell_kind_of_path(path) != ShellKind::Posix};
}

// bash, then sh, on PATH or in /bin; PowerShell only when neither is there and pwsh is on PATH.
Result<Shell> shell_discover()
{
    const std::string path_value = platform::env_var("PATH").value_or("");
    // Both places are tried for bash before sh, so /bin/bash wins over an sh found on PATH.
    for (const char* name : {"bash", "sh"}) {
        if (auto found = platform::find_program_on_path(name, path_value))
            return Shell{.path = *found, .is_powershell = false};
        const std::string fixed = std::string("/bin/") + name;
        if (platform::is_executable_file(fixed))
            return Shell{.path = fixed, .is_powershell = false};
    }
    if (auto found = platform::find_program_on_path("pwsh", path_value))
        return Shell{.path = *found, .is_powershell = true};
    return std::unexpected(Error(ErrorKind::NotFound, std::string(NOT_FOUND_TEXT)));
}

// A failed search is kept as well: a shell installed later is found only after a restart.
const Result<Shell>& discovered_shell()
{
    static const Result<Shell> discovered = shell_discover();
    return discovered;
}

} // namespace

Result<Shell> choose_shell()
{
    // The settings' value as the last settings load published it.
    const std::optional<std::string> setting = state::shell_setting_current();
    if (setting)
        return named_shell("the shell in settings.toml", *setting);
    if (const auto variable = platform::env_var("QUARNEL_SHELL"); variable && !variable->empty())
        return named_shell("QUARNEL_SHELL", *variable);
    return discovered_shell();
}

ShellKind shell_kind_of_path(std::string_view path)
{
    // Either separator ends the directory part: `C:\Tools\PWSH.EXE` gives `PWSH.EXE`, then `PWSH`,
    // which is Pwsh.
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && text::ascii_equal_nocase(name.substr(name.size() - 4), ".exe"))
        name.remove_suffix(4);
    if (text::ascii_equal_nocase(name, "powershell"))
        return ShellKind::WindowsPowerShell;
    if (text::ascii_equal_nocase(name, "pwsh"))
        return ShellKind::Pwsh;
    return ShellKind::Posix;
}

// With no usable shell this gives Posix, in line with `shell_is_powershell` giving false.
ShellKind shell_kind()
{
    const auto shell = choose_shell();
    return shell ? shell_kind_of_path(shell->path) : ShellKind::Posix;
}

bool shell_is_powershell()
{
    const auto shell = choose_shell();
    return shell && shell->is_powershell;
}

std::string_view bash_tool_description_for(ShellKind kind)
{
    switch (kind) {
    case ShellKind::Pwsh:
        return "Run a command in PowerShell 7 (pwsh). timeout_ms lowers limit.";
    case ShellKind::WindowsPowerShell:
        return "Run a command in PowerShell 5.1. timeout_ms lowers limit.";
    case ShellKind::Posix:
        break;
    }
    return "Run a command in bash, or sh without one. timeout_ms lowers limit.";
}

} // namespace quarnel::tools
