// tools/linear/lists.cpp: the open-issue lists, the search and the text forms of issues.
#include "tools/linear/lists.h"

#include "json/writer.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "tools/linear/queries.h"

namespace quarnel::tools::linear {

namespace {

// Fetches issues from Linear by filter or by search, and turns issues and projects into plain
// text. A list call first resolves its project, team or viewer to an id, builds a JSON filter
// around that id and sends one issue query; an error from any of these steps ends the call and is
// handed back as it is. The text functions use no client and work on records that are already
// parsed. The selection below is shared by the viewer's list and both search queries, so a field
// dropped here is missing from all three.
constexpr std::string_view LIST_ISSUE_FIELDS = "nodes { id identifier title url priority updatedAt state { name type } "
                                          "assignee { name } project { name } projectMilestone { name } parent { identifier } }";

Error list_failure(std::string text) { return Error::invalid(std::move(text)); }

// {selector: {"id": {"eq": id}}, "state": {"type": {"nin": ["completed","canceled"]}}}; an empty
// id with the project selector asks for issues of any project.
std::string list_open_filter(std::string_view selector, std::optional<std::string_view> id)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, selector);
    json::jsonw_begin_object(w);
    if (id) {
        json::jsonw_key(w, "id");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "eq");
        json::jsonw_string(w, *id);
        json::jsonw_end_object(w);
    } else {
        // `null: false` is Linear's test that the relation is set, so {"project":{"null":false}}
        // keeps issues that have some project and leaves out those with none.
        json::jsonw_key(w, "null");
        json::jsonw_bool(w, false);
    }
    json::jsonw_end_object(w);
    json::jsonw_key(w, "state");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "type");
    json::jsonw_begin_object(w);
    // `nin` means "not in". The filter goes by state type and not by name, because teams can
    // rename their states while the types are a fixed set.
    json::jsonw_key(w, "nin");
    json::jsonw_begin_array(w);
    json::jsonw_string(w, "completed");
    json::jsonw_string(w, "canceled");
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    // A member of a local is not moved by a plain return, so the move is spelled out to avoid
    // copying the buffer.
    return std::move(w.buffer);
}

// The issues of data → `list` → "nodes", with the open ones only when asked.
Result<std::vector<LinearIssue>> list_issues_of(std::string_view body, std::string_view list, bool open_only)
{
    // Values are compared as raw JSON text, so a bare null equals "null" while a JSON string would
    // still carry its quotes.
    const std::optional<std::string_view> data = linear_json_field(body, "data");
    if (!data || *data == "null")
        return std::unexpected(list_failure("linear: the answer held no data"));
    std::vector<LinearIssue> issues;
    const std::optional<std::string_view> outer = linear_json_field(*data, list);
    const std::optional<std::string_view> nodes = outer ? linear_json_field(*outer, "nodes") : std::nullopt;
    // A missing list or missing nodes gives an empty result, not an error; only absent data counts
    // as a failed answer.
    if (!nodes)
        return issues;
    for (std::string_view node : linear_json_items(*nodes)) {
        LinearIssue issue = linear_issue_parse(node);
        // The state is checked again after parsing, so an issue that the query let through is
        // still dropped when linear_state_is_open says no.
        if (!open_only || linear_state_is_open(issue.state_type))
            issues.push_back(std::move(issue));
    }
    return issues;
}

std::string list_joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

} // namespace

// One pass tests id and name together, so list order decides: a text that is the name of the first
// project and the id of the second returns the first. Ids must match exactly. The result is a copy
// and does not depend on the list staying alive.
std::optional<LinearProject> linear_project_find(const std::vector<LinearProject>& projects, std::string_view text)
{
    const std::string_view wanted = text::trim_unicode_white_space(text);
    if (wanted.empty())
        return std::nullopt;
    for (const LinearProject& project : projects)
        if (project.id == wanted || text::ascii_equal_nocase(project.name, wanted))
            return project;
    return std::nullopt;
}

Result<std::vector<LinearIssue>> linear_project_open_issues(LinearClient& client, std::optional<std::string_view> project,
                                                            const LinearCancel& cancel)
{
    // An absent project and a blank one mean the same: open issues of any project, with no project
    // look-up.
    const std::string_view wanted = project ? text::trim_unicode_white_space(*project) : std::string_view();
    if (wanted.empty())
        return linear_issues_query(client, list_open_filter("project", std::nullopt), cancel);
    auto projects = linear_projects_list(client, cancel);
    if (!projects)
        return std::unexpected(projects.error());
    // Searching the fetched list here lets an unknown name fail with a clear message; a filter
    // with a wrong id would just look like an empty project.
    const std::optional<LinearProject> found = linear_project_find(*projects, wanted);
    if (!found)
        return std::unexpected(list_failure("linear: no project `" + std::string(wanted) + "`"));
    return linear_issues_query(client, list_open_filter("project", std::string_view(found->id)), cancel);
}

Result<std::vector<LinearIssue>> linear_team_open_issues(LinearClient& client, std::optional<std::string_view> team,
                                                         const LinearCancel& cancel)
{
    // An absent team is passed on as it is; which team that means is decided by
    // linear_team_resolve.
    auto resolved = linear_team_resolve(client, team, cancel);
    if (!resolved)
        return std::unexpected(resolved.error());
    return linear_issues_query(client, list_open_filter("team", std::string_view(resolved->id)), cancel);
}

Result<std::vector<LinearIssue>> linear_my_open_issues(LinearClient& client, const LinearCancel& cancel)
{
    auto workspace = linear_workspace_read(client, cancel);
    if (!workspace)
        return std::unexpected(workspace.error());
    // One page of at most 50 issues is asked for, in updatedAt order. The open check after parsing
    // can only shorten it.
    const std::string query = "query($filter: IssueFilter) { issues(filter: $filter, first: 50, orderBy: updatedAt) { "
        + std::string(LIST_ISSUE_FIELDS) + " } }";
    auto body = linear_graphql(
        client, query, {GraphqlVariable::json("filter", list_open_filter("assignee", std::string_view(workspace->viewer_id)))},
        cancel, true);
    if (!body)
        return std::unexpected(body.error());
    return list_issues_of(*body, "issues", true);
}

Result<std::vector<LinearIssue>> linear_issue_search(LinearClient& client, std::string_view words,
                                                     const LinearCancel& cancel)
{
    // Trimmed before the test, so words made of white space alone are refused without a request.
    const std::string trimmed(text::trim_unicode_white_space(words));
    if (trimmed.empty())
        return std::unexpected(list_failure("linear_search: the words are empty"));
    const std::string first = "query($query: String!) { issueSearch(query: $query, first: 25) { " + std::string(LIST_ISSUE_FIELDS)
        + " } }";
    auto body = linear_graphql(client, first, {GraphqlVariable::text("query", trimmed)}, cancel, true);
    // Search keeps closed issues too, hence false for open_only. The list name must be the field
    // the query asked for, or the answer would read as empty.
    if (body)
        return list_issues_of(*body, "issueSearch", false);
    const std::string lowered = text::ascii_lower(body.error().message());
    // Only an error that mentions the field or a deprecation leads to the second query:
    // "issueSearch is deprecated" does, "connection timed out" is returned at once. Lowering the
    // message first makes the test independent of case.
    if (lowered.find("issuesearch") == std::string::npos && lowered.find("deprecated") == std::string::npos)
        return std::unexpected(body.error());
    // This field calls its argument `term` and not `query`, so the variable is renamed along with
    // it.
    const std::string second = "query($term: String!) { searchIssues(term: $term, first: 25) { " + std::string(LIST_ISSUE_FIELDS)
        + " } }";
    auto older = linear_graphql(client, second, {GraphqlVariable::text("term", trimmed)}, cancel, true);
    // When both queries fail the caller sees the second error; the first one is dropped.
    if (!older)
        return std::unexpected(older.error());
    return list_issues_of(*older, "searchIssues", false);
}

std::vector<LinearIssue> linear_issues_filter_words(std::vector<LinearIssue> issues, std::string_view words)
{
    // Only an empty string keeps the whole list; the words are not trimmed here.
    if (words.empty())
        return issues;
    // The needle is lowered once, before the loop, and handed to linear_issue_matches in that
    // form.
    const std::string needle = text::ascii_lower(words);
    std::vector<LinearIssue> kept;
    for (LinearIssue& issue : issues)
        if (linear_issue_matches(needle, issue))
            kept.push_back(std::move(issue));
    return kept;
}

// Callers take the empty result as "print nothing", so 0 or an unknown number leaves no trace in
// the text.
std::string_view linear_priority_word(int64_t priority)
{
    switch (priority) {
    case 1: return "Urgent";
    case 2: return "High";
    case 3: return "Medium";
    case 4: return "Low";
    default: return {};
    }
}

std::string linear_issue_line(const LinearIssue& issue)
{
    std::string line = issue.identifier + " · " + issue.state_name + " · " + issue.title;
    if (issue.assignee)
        line += " · @" + *issue.assignee;
    // The view is made into a string because a literal and a string_view cannot be joined with +.
    if (const std::string_view word = linear_priority_word(issue.priority); !word.empty())
        line += " · " + std::string(word);
    if (!issue.url.empty())
        line += "\n  " + issue.url;
    return line;
}

// The caller supplies the text for an empty list, since only it knows what was asked for. There is
// no newline after the last issue.
std::string linear_issue_list_text(const std::vector<LinearIssue>& issues, std::string_view empty_text)
{
    if (issues.empty())
        return std::string(empty_text);
    std::string out;
    for (size_t i = 0; i < issues.size(); ++i)
        out += (i > 0 ? "\n" : "") + linear_issue_line(issues[i]);
    return out;
}

std::string linear_project_list_text(const std::vector<LinearProject>& projects)
{
    if (projects.empty())
        return "no projects found";
    std::string out;
    for (size_t i = 0; i < projects.size(); ++i) {
        const LinearProject& project = projects[i];
        out += (i > 0 ? "\n" : "") + project.name + " [" + project.state + "]";
        if (!project.milestones.empty()) {
            std::vector<std::string> names;
            for (const LinearMilestone& milestone : project.milestones)
                names.push_back(milestone.name);
            out += " · milestones: " + list_joined(names);
        }
        if (!project.url.empty())
            out += "\n  " + project.url;
    }
    return out;
}

// The first line holds identifier and title, the second the state and every short property that is
// set; relations, url and branch follow on lines of their own. Description, sub-issues and
// comments are set apart by blank lines.
std::string linear_issue_render(const LinearIssueDetail& detail)
{
    const LinearIssue& issue = detail.issue;
    std::string out = issue.identifier + " · " + issue.title + "\n" + issue.state_name;
    if (issue.assignee)
        out += " · @" + *issue.assignee;
    if (const std::string_view word = linear_priority_word(issue.priority); !word.empty())
        out += " · " + std::string(word);
    if (detail.project)
        out += " · project " + *detail.project;
    if (detail.milestone)
        out += " · milestone " + *detail.milestone;
    if (detail.parent)
        out += " · parent " + *detail.parent;
    if (!detail.labels.empty())
        out += " · labels: " + list_joined(detail.labels);
    if (!detail.blocks.empty())
        out += "\nblocks: " + list_joined(detail.blocks);
    if (!detail.blocked_by.empty())
        out += "\nblocked by: " + list_joined(detail.blocked_by);
    if (!issue.url.empty())
        out += "\n" + issue.url;
    if (!detail.branch_name.empty())
        out += "\nbranch: " + detail.branch_name;
    // A description of white space alone counts as none and gets the placeholder.
    const std::string_view description = text::trim_unicode_white_space(detail.description);
    out += "\n\n" + (description.empty() ? std::string("(no description)") : std::string(description));
    if (!detail.children.empty()) {
        out += "\n\nSub-issues (" + std::to_string(detail.children.size()) + "):";
        for (const LinearIssue& child : detail.children)
            out += "\n- " + child.identifier + " · " + child.state_name + " · " + child.title;
    }
    if (!detail.comments.empty()) {
        out += "\n\nComments (" + std::to_string(detail.comments.size()) + "):";
        // The first ten characters of an ISO 8601 timestamp are its calendar day. A shorter or
        // empty value is kept whole, since substr from position 0 cannot throw.
        for (const LinearComment& comment : detail.comments)
            out += "\n— " + comment.author + " (" + comment.created_at.substr(0, 10)
                + "): " + std::string(text::trim_unicode_white_space(comment.body));
    }
    return out;
}

} // namespace quarnel::tools::linear
