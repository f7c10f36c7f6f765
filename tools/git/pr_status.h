// tools/git/pr_status.h: the one GraphQL request that gh sends for a branch's (or a number's) pull
// request, and the decoding of gh's answer into a PullRequestStatus in one pass without a tree of
// values; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/git/ship_action.h"

namespace quarnel::tools::git {

// The open pull request whose head is the branch, or the pull request of that number.
struct PrByBranch {
    std::string branch;
    bool operator==(const PrByBranch&) const = default;
};
struct PrByNumber {
    uint32_t number = 0;
    bool operator==(const PrByNumber&) const = default;
};
struct PrNoBranch {
    bool operator==(const PrNoBranch&) const = default;
};
// PrNoBranch is only ever reported, never queried.
using PullRequestSelector = std::variant<PrByBranch, PrByNumber, PrNoBranch>;

enum class PullRequestState : uint8_t { Open, Draft, Closed, Merged };
enum class ReviewDecision : uint8_t { None, Approved, ChangesRequested, ReviewRequired };
// Also the order in which checks are listed.
enum class CheckState : uint8_t { Failed, Pending, Passed, Skipped };

struct PullRequestCheck {
    std::string name;
    std::string workflow;
    std::string url;
    uint64_t check_id = 0;
    uint64_t run_id = 0;
    uint64_t duration = 0; // seconds
    CheckState state = CheckState::Pending;
    bool operator==(const PullRequestCheck&) const = default;
};

struct ReviewComment {
    std::string author;
    std::string body;
    bool operator==(const ReviewComment&) const = default;
};

struct ReviewThread {
    std::string id;
    std::string path;
    std::vector<ReviewComment> comments;
    std::string hunk;
    uint32_t line = 0;
    uint32_t comment_count = 0;
    bool resolved = false;
    bool operator==(const ReviewThread&) const = default;
};

struct PullRequestStatus {
    std::string title, url, head_branch, head_commit, base_branch, author, mergeable, body;
    std::vector<PullRequestCheck> checks;
    std::vector<ReviewThread> review_threads;
    std::vector<MergeMethod> merge_methods;
    uint32_t number = 0, additions = 0, deletions = 0, changed_files = 0;
    bool polls_continue = false; // set by the GitHub worker
    PullRequestState state = PullRequestState::Open;
    ReviewDecision review_decision = ReviewDecision::None;
    bool operator==(const PullRequestStatus&) const = default;
};

// The arguments after "gh".
std::vector<std::string> gh_pr_query_args(const PullRequestSelector& selector);

struct NoPullRequest {};
struct PrAnswerFailure {
    std::string text;
};
using PrAnswer = std::variant<PullRequestStatus, NoPullRequest, PrAnswerFailure>;

PrAnswer pr_answer_decode(std::string_view answer);

} // namespace quarnel::tools::git
