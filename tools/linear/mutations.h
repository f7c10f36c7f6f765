// tools/linear/mutations.h: the writes to Linear issues (create, update, comment, the blocks
// relation) and the name look-ups they need (project, milestone, workflow state, person). Writes
// never wait on the rate limit, so none is sent twice; every failure is one line. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

struct LinearIssueCreate {
    std::optional<int64_t> priority;
    std::string title;
    std::optional<std::string> description, team, project_id, milestone_id, parent_id;
};

// Absent differs from present and empty in every field.
struct LinearIssueUpdate {
    std::optional<int64_t> priority;
    std::optional<std::string> state, assignee, title, description, project, milestone, parent;

    bool any() const { return priority || state || assignee || title || description || project || milestone || parent; }
};

struct LinearCreated {
    std::string id; // empty when the answer lacks it
    LinearIssue issue;
};

Result<LinearCreated> linear_issue_create(LinearClient& client, const LinearIssueCreate& create, const LinearCancel& cancel);
Result<LinearCreated> linear_issue_create_named(LinearClient& client, std::string_view title,
                                                std::optional<std::string_view> description,
                                                std::optional<std::string_view> team,
                                                std::optional<std::string_view> project,
                                                std::optional<std::string_view> milestone,
                                                std::optional<std::string_view> parent, std::optional<int64_t> priority,
                                                const LinearCancel& cancel);
Result<LinearIssue> linear_issue_update(LinearClient& client, std::string_view reference, const LinearIssueUpdate& update,
                                        const LinearCancel& cancel);
// One issueUpdate: `issue` is the id Linear is given, `input` the JSON of an IssueUpdateInput.
Result<LinearIssue> linear_issue_update_send(LinearClient& client, std::string_view issue, std::string_view input,
                                             const LinearCancel& cancel);
// The new comment's URL.
Result<std::string> linear_comment_create(LinearClient& client, std::string_view reference, std::string_view body,
                                          const LinearCancel& cancel);
// The first issue blocks the second; the relation's id.
Result<std::string> linear_issue_link_blocks(LinearClient& client, std::string_view reference,
                                             std::string_view blocked_reference, const LinearCancel& cancel);
Result<std::string> linear_relation_blocks_create(LinearClient& client, std::string_view issue_id,
                                                  std::string_view related_issue_id, const LinearCancel& cancel);

// The listed project (with its milestones) by exact id or by name without regard to ASCII case.
Result<LinearProject> linear_project_find(LinearClient& client, std::string_view text, const LinearCancel& cancel);
// The id of the project's milestone by exact id or by name without regard to ASCII case.
Result<std::string> linear_milestone_find(const LinearProject& project, std::string_view text);
std::vector<LinearClient::LinearUser> linear_users_matching(const std::vector<LinearClient::LinearUser>& users,
                                                            std::string_view text);

} // namespace quarnel::tools::linear
