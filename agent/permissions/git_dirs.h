// agent/permissions/git_dirs.h: where a work tree's git directories are, found by reading `.git`,
// a "gitdir:" file and `commondir`, without running git; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace quarnel::agent {

// One work tree's git directories, as found (not normalised).
struct GitLocation {
    std::filesystem::path top;    // the directory that holds the `.git` entry
    std::filesystem::path gitdir; // the `.git` directory, or the one a `.git` file names
    std::filesystem::path common; // `gitdir`, or the directory its `commondir` file names
    bool operator==(const GitLocation&) const = default;
};

// The nearest `.git` at or above `dir` and the directories it leads to; none outside a
// repository, or when `.git` is a file that is unreadable or names no "gitdir:".
std::optional<GitLocation> git_common_dir(const std::filesystem::path& dir);

// The common git directory of the repository holding `dir` with its links resolved; none when
// `git_common_dir` finds none or the directory does not exist.
std::optional<std::filesystem::path> git_common_dir_resolved(const std::filesystem::path& dir);

} // namespace quarnel::agent
