// tools/linear/lists.h: the open-issue lists (of a project, a team, the viewer), Linear's search,
// the words filter and the plain-text forms of issues and projects (English only). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

Result<std::vector<LinearIssue>> linear_project_open_issues(LinearClient& client, std::optional<std::string_view> project,
                                                            const LinearCancel& cancel);
Result<std::vector<LinearIssue>> linear_team_open_issues(LinearClient& client, std::optional<std::string_view> team,
                                                         const LinearCancel& cancel);
Result<std::vector<LinearIssue>> linear_my_open_issues(LinearClient& client, const LinearCancel& cancel);
// At most 25 issues, open or not; falls back once to the older search field when Linear calls
// the first one deprecated.
Result<std::vector<LinearIssue>> linear_issue_search(LinearClient& client, std::string_view words,
                                                     const LinearCancel& cancel);
std::vector<LinearIssue> linear_issues_filter_words(std::vector<LinearIssue> issues, std::string_view words);

// The first project whose id equals the trimmed text, or whose name equals it without regard to
// ASCII case; none when the text is blank or nothing matches.
std::optional<LinearProject> linear_project_find(const std::vector<LinearProject>& projects, std::string_view text);

// "Urgent", "High", "Medium", "Low" for 1 to 4; empty otherwise.
std::string_view linear_priority_word(int64_t priority);
std::string linear_issue_line(const LinearIssue& issue);
std::string linear_issue_list_text(const std::vector<LinearIssue>& issues, std::string_view empty_text);
std::string linear_project_list_text(const std::vector<LinearProject>& projects);
std::string linear_issue_render(const LinearIssueDetail& issue);

} // namespace quarnel::tools::linear
