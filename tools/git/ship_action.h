// tools/git/ship_action.h: one thing the person asks of the repository or GitHub (commit, push,
// pull request, comment, reply, re-run, merge, branch), its exact git and gh steps, and the
// one-line preview of those steps; pure, any thread.
#pragma once

#include "tools/git/commit_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::tools::git {

enum class MergeMethod : uint8_t { Merge, Squash, Rebase };

struct ShipCommit {
    std::vector<std::string> add;    // staged with git add
    std::vector<std::string> staged; // already staged when the commit was shown
    std::string message;
    bool operator==(const ShipCommit&) const = default;
};
struct ShipPush {
    UpstreamInfo upstream;
    bool operator==(const ShipPush&) const = default;
};
struct ShipPullRequest {
    std::string base, head, title, body;
    std::optional<UpstreamInfo> push; // a push that goes first
    bool operator==(const ShipPullRequest&) const = default;
};
struct ShipComment {
    std::string body;
    uint32_t number = 0;
    bool operator==(const ShipComment&) const = default;
};
struct ShipReply {
    std::string thread; // the review thread's node id
    std::string at;     // where the thread sits, as shown
    std::string body;
    uint32_t number = 0;
    bool operator==(const ShipReply&) const = default;
};
struct ShipReRun {
    std::vector<uint64_t> runs;
    uint32_t number = 0;
    bool operator==(const ShipReRun&) const = default;
};
struct ShipMerge {
    uint32_t number = 0;
    MergeMethod method = MergeMethod::Merge;
    bool auto_merge = false;
    bool delete_branch = false;
    bool operator==(const ShipMerge&) const = default;
};
struct ShipBranch {
    std::string name;
    bool operator==(const ShipBranch&) const = default;
};

// Visits a ShipAction with one lambda per kind.
template <class... F>
struct ShipVisit : F... {
    using F::operator()...;
};

// The kind's number is the variant's index (Commit 0 ... Branch 7).
using ShipAction = std::variant<ShipCommit, ShipPush, ShipPullRequest, ShipComment, ShipReply, ShipReRun, ShipMerge,
                                ShipBranch>;

// "commit", "push", "pull request", "comment", "reply", "re-run", "merge", "branch".
std::string_view ship_label(const ShipAction& action);
// The pull request the action concerns (comment, reply, re-run, merge).
std::optional<uint32_t> ship_pr_number(const ShipAction& action);

struct ShipStep {
    std::string program; // "git" or "gh"
    std::vector<std::string> args;
    bool operator==(const ShipStep&) const = default;
};

inline constexpr std::string_view REPLY_MUTATION =
    "mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:{pullRequestReviewThreadId:$thread,"
    "body:$body}){comment{url}}}";

std::vector<ShipStep> ship_steps(const ShipAction& action);
ShipStep push_step(const UpstreamInfo& upstream);
// For showing only: the steps are never built from it.
std::string ship_preview(const ShipAction& action);

} // namespace quarnel::tools::git
