/*
 * Narrows repository discovery to the three paths callers need, and resolves links only in the
 * second step, so a caller of the first gets the paths as found.
 */
#include "agent/permissions/git_dirs.h"

#include "platform/file.h"
#include "state/git/repo_discover.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

std::optional<GitLocation> git_common_dir(const fs::path& dir)
{
    // A failed discovery and a successful one that finds nothing both become none.
    const Result<std::optional<state::RepoLocation>> found = state::git_repo_discover(dir);
    if (!found || !*found)
        return std::nullopt;
    return GitLocation{(*found)->work_tree, (*found)->git_dir, (*found)->common_dir};
}

std::optional<fs::path> git_common_dir_resolved(const fs::path& dir)
{
    const std::optional<GitLocation> location = git_common_dir(dir);
    if (!location)
        return std::nullopt;
    auto canonical = platform::canonical_path(location->common);
    if (!canonical)
        return std::nullopt;
    return *canonical;
}

} // namespace quarnel::agent
