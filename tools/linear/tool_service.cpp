// tools/linear/tool_service.cpp: `linear_issue` and `linear_search` over the Linear client.
#include "tools/linear/tool_service.h"

#include "tools/linear/lists.h"
#include "tools/linear/queries.h"

namespace quarnel::tools::linear {

Result<std::string> LinearToolService::issue(std::string_view id, const CancelFlag& cancel)
{
    auto detail = linear_issue_read(*m_client, id, cancel);
    if (!detail)
        return std::unexpected(detail.error());
    return linear_issue_render(*detail);
}

Result<std::string> LinearToolService::search(const SearchScope& scope, std::string_view query, const CancelFlag& cancel)
{
    Result<std::vector<LinearIssue>> issues;
    std::string_view empty_text;
    if (scope.project) {
        issues = linear_project_open_issues(*m_client, std::string_view(*scope.project), cancel);
        empty_text = "no open issues in that project";
    } else if (scope.team) {
        issues = linear_team_open_issues(*m_client, std::string_view(*scope.team), cancel);
        empty_text = "no open issues in that team";
    } else if (scope.mine) {
        issues = linear_my_open_issues(*m_client, cancel);
        empty_text = "no open issues are assigned to you";
    } else {
        auto found = linear_issue_search(*m_client, query, cancel);
        if (!found)
            return std::unexpected(found.error());
        return linear_issue_list_text(*found, "no issues match");
    }
    if (!issues)
        return std::unexpected(issues.error());
    return linear_issue_list_text(linear_issues_filter_words(std::move(*issues), query), empty_text);
}

} // namespace quarnel::tools::linear
