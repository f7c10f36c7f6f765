// agent/permissions/git_dirs.h: the git directory that a work tree shares with its other work
// trees (its common directory), found by reading `.git`, a "gitdir:" file and `commondir`,
// without running git; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace quarnel::agent {

// The common git directory of the repository holding `dir` (the nearest `.git` at or above it),
// with its links resolved; none outside a repository or when the files cannot be read.
std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& dir);

} // namespace quarnel::agent
