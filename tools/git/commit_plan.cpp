/*
 * Decides what a commit takes in, which remote and branch an upstream step concerns, and how a
 * path reads relative to the repository. It works only on the status data and paths handed in,
 * without running git or reading the disk. commit_plan and git_upstream_info each take parsed
 * status data, and repo_relative_path compares paths by their components alone.
 */
#include "tools/git/commit_plan.h"

#include "text/utf8.h"

#include <algorithm>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

CommitScope commit_scope_from_setting(uint8_t value)
{
    switch (value) {
    case 1:
        return CommitScope::All;
    case 2:
        return CommitScope::Staged;
    default:
        return CommitScope::Session;
    }
}

CommitPlan commit_plan(std::span<const StatusEntry> entries, std::span<const std::string> touched_in, CommitScope scope)
{
    // Emptying the touched list for Staged means no entry counts as the session's own, so nothing
    // can reach to_stage in that scope.
    const std::span<const std::string> touched = scope == CommitScope::Staged ? std::span<const std::string>() : touched_in;
    auto is_touched = [&](const std::string& path) { return std::ranges::find(touched, path) != touched.end(); };
    CommitPlan plan;
    for (const StatusEntry& entry : entries) {
        if (entry.kind == EntryKind::Unmerged) {
            plan.conflicted.push_back(entry.path);
            continue;
        }
        // git reports a wholly untracked folder as one entry ending in '/'. With new/a.txt
        // touched, that file is staged by itself and new/ is still listed in left_out, unless new/
        // itself was touched. The final slash keeps newer/x from matching.
        if (entry.kind == EntryKind::Untracked && entry.path.ends_with('/')) {
            if (scope == CommitScope::All) {
                plan.to_stage.push_back(entry.path);
                continue;
            }
            bool whole = false;
            for (const std::string& path : touched)
                if (path.starts_with(entry.path)) {
                    plan.to_stage.push_back(path);
                    whole = whole || path == entry.path;
                }
            if (!whole)
                plan.left_out.push_back(entry.path);
            continue;
        }
        // A '.' means unchanged on that side: x is the index, y the working tree. An untracked
        // entry is a tree change whatever its y says.
        const bool tree_change = entry.kind == EntryKind::Untracked || entry.y != '.';
        const bool index_change = entry.x != '.';
        if (scope == CommitScope::All) {
            if (tree_change)
                plan.to_stage.push_back(entry.path);
            else if (index_change)
                plan.staged.push_back(entry.path);
            continue;
        }
        const bool own = is_touched(entry.path);
        if (entry.kind == EntryKind::Untracked) {
            (own ? plan.to_stage : plan.left_out).push_back(entry.path);
        } else if (!tree_change) {
            if (index_change)
                plan.staged.push_back(entry.path);
        } else if (own) {
            plan.to_stage.push_back(entry.path);
        } else {
            // What somebody staged goes with the commit; the rest of the file stays out.
            if (index_change)
                plan.staged.push_back(entry.path);
            // An untouched file with x and y both 'M' thus lands in staged and left_out; with x
            // '.' it is only left out.
            plan.left_out.push_back(entry.path);
        }
    }
    return plan;
}

// origin/feat/x gives origin. A name without a slash, with a leading one, or empty falls back to
// origin.
std::string upstream_remote(std::string_view upstream)
{
    const size_t slash = upstream.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return "origin";
    return std::string(upstream.substr(0, slash));
}

// No value means there is nothing to do: no head, or an upstream the branch is not ahead of.
// Without an upstream, ahead stays 0 and set_upstream tells the caller why a result came back.
std::optional<UpstreamInfo> git_upstream_info(const StatusSnapshot& snapshot)
{
    if (snapshot.head.empty())
        return std::nullopt;
    UpstreamInfo info{upstream_remote(snapshot.upstream), snapshot.head, 0, false};
    if (!snapshot.upstream.empty()) {
        if (snapshot.ahead == 0)
            return std::nullopt;
        info.ahead = snapshot.ahead;
        return info;
    }
    info.set_upstream = true;
    return info;
}

namespace {

std::vector<fs::path> normalised_parts(const fs::path& path)
{
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        if (part == "." || part.empty())
            continue;
        if (part == "..") {
            // The root is never popped, so /../a stays /a, while /r/a/../b comes out as /, r, b.
            if (!parts.empty() && parts.back() != path.root_path() && !(parts.size() == 1 && path.has_root_path()))
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

} // namespace

std::optional<std::string> repo_relative_path(const fs::path& top, const fs::path& base, const fs::path& path)
{
    const fs::path full = path.is_absolute() ? path : base / path;
    const std::vector<fs::path> parts = normalised_parts(full);
    const std::vector<fs::path> top_parts = normalised_parts(top);
    // The size test must come first, as std::equal would read past the end of a shorter path. A
    // path equal to top passes and gives an empty string, not nullopt.
    if (parts.size() < top_parts.size() || !std::equal(top_parts.begin(), top_parts.end(), parts.begin()))
        return std::nullopt;
    std::string out;
    for (size_t i = top_parts.size(); i < parts.size(); ++i) {
        const std::string& bytes = parts[i].native();
        if (!text::utf8_is_valid(bytes))
            continue;
        if (!out.empty())
            out += '/';
        out += bytes;
    }
    return out;
}

} // namespace quarnel::tools::git
