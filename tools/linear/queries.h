// tools/linear/queries.h: the read side of Linear: one issue in full, open-issue lists, the
// workspace, the team choice, team states and projects, each one GraphQL query (reads wait for a
// near rate-limit reset); the workspace and states are cached in the client. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

Result<LinearIssueDetail> linear_issue_read(LinearClient& client, std::string_view reference, const LinearCancel& cancel);
// `filter` is the raw JSON of an IssueFilter object; canceled and completed issues are dropped.
Result<std::vector<LinearIssue>> linear_issues_query(LinearClient& client, std::string_view filter,
                                                     const LinearCancel& cancel);
Result<LinearWorkspace> linear_workspace_read(LinearClient& client, const LinearCancel& cancel);
// The named team (key or name without regard to ASCII case, or id), else the client's default,
// else the only team.
Result<LinearTeam> linear_team_resolve(LinearClient& client, std::optional<std::string_view> team,
                                       const LinearCancel& cancel);
std::string linear_team_list_text(const std::vector<LinearTeam>& teams);
Result<std::vector<LinearWorkflowState>> linear_team_states(LinearClient& client, std::string_view team_id,
                                                            const LinearCancel& cancel);
Result<std::vector<LinearProject>> linear_projects_list(LinearClient& client, const LinearCancel& cancel);

// An issue is open when its state type is neither "completed" nor "canceled".
bool linear_state_is_open(std::string_view state_type);

} // namespace quarnel::tools::linear
