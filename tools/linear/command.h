// tools/linear/command.h: the verbs of `quarnel linear` (lists, one issue, new, field updates,
// comment, blocks, branch, open, start, roadmap) over one Linear client, and their list views and
// JSON forms; shared with the UI's Linear thread. Any thread, blocking on Linear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

enum class IssueGroupKind { Team, Project, Roadmap };

struct IssueListView {
    std::string title;
    std::vector<LinearIssue> issues;
    std::optional<IssueGroupKind> group;
    std::string empty_text;
};

bool linear_verb_known(std::string_view word);
Result<std::string> linear_command_run(LinearClient& client, std::string_view verb, const std::vector<std::string>& words,
                                       bool json);
Result<IssueListView> linear_my_or_search_view(LinearClient& client, std::string_view verb,
                                               const std::vector<std::string>& words);
Result<IssueListView> linear_group_view(LinearClient& client, std::string_view verb, const std::vector<std::string>& words);
Result<std::string> linear_projects_text(LinearClient& client);
std::string linear_issue_json(const LinearIssueDetail& issue);
std::string linear_issue_list_json(const std::vector<LinearIssue>& issues);

} // namespace quarnel::tools::linear
