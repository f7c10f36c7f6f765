// The issue a branch name holds, the start classification of state types, and the refusal of a
// branch name that git would read as an option or not take as a branch.
#include <gtest/gtest.h>

#include "tools/linear/branches.h"

namespace quarnel::tools::linear {
namespace {

TEST(LinearBranches, KeyOfABranchName)
{
    // A key is letters or digits that begin with a letter, a dash and a number. "x-1" is too
    // short, "2eng-5" begins with a digit and "ab-" has no number. In "my-eng-12" the part next to
    // the number counts, and of two keys the first wins.
    const std::pair<std::string_view, std::optional<std::string>> rows[] = {
        {"feature/eng-123-crash", "ENG-123"}, {"eng-42", "ENG-42"}, {"team2-15", "TEAM2-15"},
        {"my-eng-12", "ENG-12"},             {"x-1", std::nullopt}, {"feature-9", std::nullopt},
        {"ENG-7", "ENG-7"},                  {"abc", std::nullopt}, {"fix/ENG-1-and-ENG-2", "ENG-1"},
        {"HEAD", std::nullopt},              {"ab-", std::nullopt}, {"2eng-5", std::nullopt},
    };
    for (const auto& [branch, key] : rows)
        EXPECT_EQ(linear_branch_name_key(branch), key) << branch;
}

TEST(LinearBranches, StartableStateTypes)
{
    // Types are compared without case. These are the ones an issue may be started from.
    for (std::string_view type : {"triage", "Backlog", "UNSTARTED"})
        EXPECT_EQ(linear_state_type_startable(type), true) << type;
    // False is a plain answer here, also for an empty or unknown type; "completed" is an error
    // instead.
    for (std::string_view type : {"started", "", "review"})
        EXPECT_EQ(linear_state_type_startable(type), false) << type;
    EXPECT_EQ(linear_state_type_startable("completed").error().message(),
              "linear: the issue is completed; `start` does not reopen it — `linear state ID started` does");
}

TEST(LinearBranches, BranchNamesGitWouldMisreadAreRefused)
{
    // A leading dash would be read as an option; git's rules for branch names forbid the others.
    for (std::string_view name : {"-f", "--orphan=x", "a..b", "has space", "tab\tname", "ends.lock"})
        EXPECT_FALSE(linear_branch_name_check(name, "")) << name;
    for (std::string_view name : {"ann/eng-42-crash-on-paste", "eng-1"})
        EXPECT_TRUE(linear_branch_name_check(name, "")) << name;
    // The issue has no branch name and none is given, so the call ends in a refusal.
    LinearIssueDetail issue;
    issue.issue.identifier = "ENG-3";
    EXPECT_EQ(git_switch_to_issue_branch(issue, std::nullopt).error().message(), "Linear names no branch for ENG-3");
}

} // namespace
} // namespace quarnel::tools::linear
