// agent/permissions/hard_bans.h: the core's hard bans (writes to the program's configuration,
// git internals and the project's agent files, reads of keys, runs with weakened permissions);
// pure functions, any thread.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view BAN_CONFIG_DIR =
    "the agent does not edit quarnel's configuration directory (keys, settings, permissions, plugins)";
inline constexpr std::string_view BAN_PROJECT_PERMISSIONS = "the agent does not edit the project's permissions";
inline constexpr std::string_view BAN_GIT_HOOKS = "git hooks run without asking — the agent does not edit them";
inline constexpr std::string_view BAN_GIT_INTERNALS = "git runs what its configuration names — the agent does not edit `.git`";
inline constexpr std::string_view BAN_WORKFLOWS = "the agent does not edit the project's workflows";
inline constexpr std::string_view BAN_SUBAGENT_TYPES = "the agent does not edit the subagent types";
inline constexpr std::string_view BAN_SKILLS = "the agent does not edit the project's skills";
inline constexpr std::string_view BAN_KEYS =
    "the agent does not read quarnel's keys (auth.json, minisign.key, *.key, secrets, tokens, credentials/); narrow the path";
inline constexpr std::string_view BAN_WEAKENED_RUN = "quarnel is not run by the agent with weakened permissions";
inline constexpr std::string_view BAN_STARTUP_FILES =
    "shells and git run what their start-up files name — the agent does not edit them (.bashrc, .profile, .gitconfig...)";

// The ban a call meets in Ask or Auto mode, or nothing (always nothing in Yolo mode).
std::optional<std::string_view> hard_ban_reason(const PermitSession& session, std::string_view kind,
                                                const CallTarget& target);

// The bans of a bash command line run in `working_dir` (weakened runs, writes into start-up
// files), whatever the mode: hard_ban_reason's part for commands, which also judges a command
// that reaches this machine another way.
std::optional<std::string_view> command_hard_ban_reason(const PermitSession& session, std::string_view command,
                                                        const std::filesystem::path& working_dir);

// Why the agent may not write `path`, or nothing; applied in every mode by the ssh archive copy.
std::optional<std::string_view> protected_write_reason(const std::filesystem::path& path,
                                                       const std::optional<std::filesystem::path>& config_dir);

// The path is a file that shells or git read when they start (~/.bashrc, ~/.profile, ~/.gitconfig,
// /etc/profile...); a path holding `*` (a part known only at run time) by its name alone.
bool path_is_startup_file(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

// Some component equals `first` and the one right after it `second`, ASCII case ignored.
bool path_has_component_pair(const std::vector<std::string>& components, std::string_view first,
                             std::string_view second);

// The read ban on quarnel's keys for a read-kind target path (without a configuration
// directory, nothing).
std::optional<std::string_view> key_read_reason(const std::filesystem::path& path,
                                                const std::optional<std::filesystem::path>& config_dir);

// The weakened-run test of a command text: it sets QUARNEL_PERMISSION, names another variable
// of WEAKENING_VARIABLES other than to read it (or a quarnel variable's name cut short), or
// passes --yolo, --rpc or a --permission other than "ask".
bool command_weakens_permissions(std::string_view command);

// Checks the destination of each member of an archive that comes from a host.
class CopyMemberGuard {
public:
    CopyMemberGuard(std::filesystem::path member_prefix, std::filesystem::path member_root,
                    std::optional<std::filesystem::path> config_dir);
    std::optional<std::string> operator()(const std::filesystem::path& destination) const;

private:
    std::filesystem::path m_member_prefix;
    std::filesystem::path m_member_root;
    std::optional<std::filesystem::path> m_config_dir;
};

} // namespace quarnel::agent
