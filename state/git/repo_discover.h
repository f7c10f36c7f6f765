// state/git/repo_discover.h: whether a directory lies in a git repository, and where its work
// tree, git directory and common git directory are, read from the file system alone (no git
// run); and the directories under a refs folder that a branch watcher looks at. Any thread.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Each path canonical (absolute, links resolved).
struct RepoLocation {
    std::filesystem::path work_tree;  // the directory that holds the ".git" entry
    std::filesystem::path git_dir;    // the git directory
    std::filesystem::path common_dir; // the git directory, or where its "commondir" file points
    bool operator==(const RepoLocation&) const = default;
};

// The repository around `start`, searched upwards: none when no directory up to the root holds
// ".git"; an error for a ".git" that cannot be used ("invalid .git directory reference", "the Git
// directory is not a directory", "empty Git common directory reference") or that cannot be read.
Result<std::optional<RepoLocation>> git_repo_discover(const std::filesystem::path& start);

// The text without one trailing line end ("\r\n" or "\n"); nothing else is trimmed.
std::string_view line_end_trim(std::string_view text);

// The directories directly inside `dir` that are directories and no links, in listing order;
// empty when `dir` cannot be listed.
std::vector<std::filesystem::path> subdirs(const std::filesystem::path& dir);

} // namespace quarnel::state
