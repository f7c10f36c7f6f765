// tools/git/commit_plan.h: what a commit takes (by the `commit_scope` setting), where a branch is
// pushed, and a touched path written relative to the repository's top; pure, any thread.
#pragma once

#include "tools/git/status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::tools::git {

// The setting's byte: an unset setting (any other value) counts as Session.
enum class CommitScope : uint8_t { Session = 0, All = 1, Staged = 2 };
CommitScope commit_scope_from_setting(uint8_t value);

struct CommitPlan {
    std::vector<std::string> to_stage;   // the commit's `git add` paths
    std::vector<std::string> staged;     // already in the index, taken as they are
    std::vector<std::string> left_out;   // changed but not taken: the callers name them
    std::vector<std::string> conflicted; // a commit is refused while any is there
    bool operator==(const CommitPlan&) const = default;
};

// `touched`: the repository-relative paths this session changed.
CommitPlan commit_plan(std::span<const StatusEntry> entries, std::span<const std::string> touched, CommitScope scope);

struct UpstreamInfo {
    std::string remote;
    std::string branch;
    uint32_t ahead = 0;
    bool set_upstream = false; // no upstream yet: the push creates it
    bool operator==(const UpstreamInfo&) const = default;
};

// None when there is nothing to push or no branch to push.
std::optional<UpstreamInfo> git_upstream_info(const StatusSnapshot& snapshot);
// The remote of "origin/main" ("origin" when there is no "/" or nothing before it).
std::string upstream_remote(std::string_view upstream);

// `path` (absolute, or read against `base`) relative to `top`, "/" between parts, without
// touching the disk; none outside the top; the top itself is the empty text.
std::optional<std::string> repo_relative_path(const std::filesystem::path& top, const std::filesystem::path& base,
                                              const std::filesystem::path& path);

} // namespace quarnel::tools::git
