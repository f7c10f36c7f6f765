// agent/permissions/shell/rule_command_list.h: the simple commands of a shell call's line that
// permission rules are matched against, with `script -c` wrappers replaced by what they run.
// Pure apart from the shell choice; the thread that judges the session's calls.
#pragma once

#include "agent/permissions/session.h"
#include "platform/installed.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct RuleCommandList {
    std::vector<std::string> commands;
    bool unwrapped = false; // at least one `script` wrapper was replaced
    bool operator==(const RuleCommandList&) const = default;
};

// None when the line cannot be split. `check_typescript_file` makes a typescript file named on
// a `script` command stay inside the working or the temporary directory for the unwrapping.
std::optional<RuleCommandList> command_list_for_rules(const PermitSession& session, std::string_view line,
                                                      bool check_typescript_file);

// Whether the shell chosen for commands when the session's shell kind is automatic is
// PowerShell; installed by the shell discovery. Without it the automatic kind counts as POSIX.
using AutomaticShellIsPowerShell = std::function<bool()>;
extern platform::Installed<AutomaticShellIsPowerShell> AUTOMATIC_SHELL_IS_POWERSHELL;

// Whether the session's commands run in PowerShell.
bool permit_session_uses_powershell(const PermitSession& session);

} // namespace quarnel::agent
