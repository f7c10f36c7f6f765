// agent/permissions/git_programs.h: whether git started in a directory may run a program its
// configuration names (the index hook, an external diff, text conversions, filters, an ssh command,
// a signature program); runs git's own configuration listing, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::agent {

// The git program the commands' PATH finds, or none.
std::optional<std::string> git_program_path();

// The first configuration entry or hook by which a git command started in `dir` may run a program
// of the repository's (or the person's) choosing, as "key=value" or the hook's path; none when
// there is none. A git that cannot be started gives none: it runs nothing.
std::optional<std::string> git_configured_program(const std::filesystem::path& dir);

} // namespace quarnel::agent
