// tools/linear/branches.h: the issue a git branch names, switching to an issue's branch (made when
// new), opening an issue in the browser, and moving a not-yet-started issue to its team's first
// started state. git runs as a child with its output captured; any thread, blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

// One git run's end: its exit status (-1 when it had none) and what it wrote.
struct LinearGitRun {
    int32_t status = -1;
    std::string out, err;
};
// git with these arguments in `directory` (empty: the current one), its output captured; an
// error only when git did not start.
Result<LinearGitRun> linear_git(const std::string& directory, std::vector<std::string> args);

// The first issue key (ENG-123) a branch name holds; none when it holds none.
std::optional<std::string> linear_branch_name_key(std::string_view branch);
// The key the current branch of `directory` names; none when git fails or names none.
std::optional<std::string> git_branch_issue_key(const std::string& directory);
// The first word as typed, else the current branch's key, else the usage line for `verb`.
Result<std::string> linear_issue_arg_or_branch(std::string_view verb, const std::vector<std::string>& words);
// Linear's branch name goes to git only when git takes it as a branch name and it cannot read as
// an option; the refusal line otherwise.
Result<void> linear_branch_name_check(std::string_view branch, const std::string& directory);
// Switches `directory` (none: the current one) to the issue's branch, making it when new.
Result<std::string> git_switch_to_issue_branch(const LinearIssueDetail& issue, std::optional<std::string> directory);
Result<std::string> linear_issue_url_for(LinearClient& client, std::string_view text);
// The `open` verb: the issue's page in the browser (https, or http to this machine), else its address.
Result<std::string> linear_issue_open(LinearClient& client, const std::vector<std::string>& words);
std::string git_not_run_error(std::string_view reason);

// Whether an issue in this state type may be started: yes for triage, backlog and unstarted, the
// refusal line for completed and canceled, no otherwise.
Result<bool> linear_state_type_startable(std::string_view state_type);
// Moves the issue to its team's first `started` state; none when it had started already.
Result<std::optional<LinearIssue>> linear_issue_start(LinearClient& client, const LinearIssueDetail& issue);

} // namespace quarnel::tools::linear
