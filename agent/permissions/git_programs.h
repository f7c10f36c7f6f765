// agent/permissions/git_programs.h: whether git started in a directory may run a program its
// configuration names (the index hook, an external diff, text conversions, filters, an ssh command,
// a signature program); runs git's own configuration listing. And the one set of settings that
// keeps a read-only git run from starting them, for the git tool and for the permission check
// that lists what a call of it would show. Any thread.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The git program the commands' PATH finds, or none.
std::optional<std::string> git_program_path();

// The first configuration entry or hook by which a git command started in `dir` may run a program
// of the repository's (or the person's) choosing, as "key=value" or the hook's path; none when
// there is none. A git that cannot be started gives none: it runs nothing.
std::optional<std::string> git_configured_program(const std::filesystem::path& dir);

// The options before the command of a read-only git run: no hooks (the index hooks of status
// among them), file system monitor, signature checks or transports (a partial clone's fetch of a
// missing object would start its ssh command), no pager, no optional locks, raw paths.
std::vector<std::string> git_read_options();
// After `diff`, `log` and `show`: no external diff program and no text conversion.
std::vector<std::string> git_read_diff_options();
// After `status` and `diff`: the work trees of submodules and nested repositories are not looked
// into, as their own configuration (filters, monitor) is out of reach of the options above; a
// submodule whose checked-out commit moved is still shown.
inline constexpr std::string_view GIT_READ_SUBMODULES_OPTION = "--ignore-submodules=dirty";
// The process environment with no terminal prompt, no optional locks and no fetch of a partial
// clone's missing objects.
std::vector<std::string> git_read_environment();

// The command (after `git_read_options()`) that lists the names of the filters and transports the
// configuration sets; exit code 1 when it sets none. Its output is read whole, up to
// GIT_OVERRIDES_LISTING_MAX bytes: a name left unread would keep its program.
std::vector<std::string> git_overrides_listing_command();
inline constexpr size_t GIT_OVERRIDES_LISTING_MAX = 16u << 20;
// The options that switch off what that listing (one key a line) names: "-c filter.NAME.clean="
// and its kin for every filter, "-c protocol.NAME.allow=never" for every transport allowed by
// name (which wins over protocol.allow). Fails on a name `-c` cannot carry (one holding "=").
Result<std::vector<std::string>> git_overrides_from_listing(std::string_view listing);

} // namespace quarnel::agent
