// tools/linear/queries.cpp: the Linear read queries and the client's workspace and states caches.
#include "tools/linear/queries.h"

#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::tools::linear {

namespace {

// The field names must match those read by linear_issue_detail_parse: one dropped here reads back
// as empty or absent, with no error. Children ask for fewer fields than the issue itself, so a
// child has no project, parent or blocking lists. The `first` counts cap what comes back, and no
// page cursor is asked for.
constexpr std::string_view ISSUE_QUERY =
    "query($id: String!) { issue(id: $id) { id identifier title description url branchName priority updatedAt "
    "state { name type } assignee { name } team { id key } project { name } projectMilestone { name } "
    "parent { identifier } children(first: 25) { nodes { id identifier title url priority updatedAt "
    "state { name type } assignee { name } } } relations(first: 20) { nodes { type relatedIssue { identifier } } } "
    "inverseRelations(first: 20) { nodes { type issue { identifier } } } labels { nodes { name } } "
    "comments(first: 20) { nodes { body createdAt user { name } } } } }";

// The state type must stay in the text, since linear_issues_query drops closed issues by it. That
// happens after Linear has cut the list to 50, so a call can give fewer.
constexpr std::string_view ISSUES_QUERY =
    "query($filter: IssueFilter) { issues(filter: $filter, first: 50, orderBy: updatedAt) { nodes { id identifier "
    "title url priority updatedAt state { name type } assignee { name } project { name } projectMilestone { name } "
    "parent { identifier } relations(first: 20) { nodes { type relatedIssue { identifier } } } "
    "inverseRelations(first: 20) { nodes { type issue { identifier } } } } } }";

constexpr std::string_view WORKSPACE_QUERY =
    "query { viewer { id name email } organization { name } teams { nodes { id key name } } }";

constexpr std::string_view STATES_QUERY = "query($team: String!) { team(id: $team) { states { nodes { id name type } } } }";

// Milestones come nested in their project, so linear_milestone_find can search a project it is
// given without a further request.
constexpr std::string_view PROJECTS_QUERY =
    "query { projects(first: 50) { nodes { id name description state url "
    "projectMilestones(first: 50) { nodes { id name description targetDate sortOrder } } } } }";

Error query_failure(std::string text) { return Error::invalid(std::move(text)); }

// The "data" of an answer, or the failure line.
Result<std::string_view> query_data(std::string_view body)
{
    // The answer is handled as raw JSON, so a null is the four letters `null`; it counts as no
    // data, like a missing member. The view returned points into `body`, which must outlive it.
    const std::optional<std::string_view> data = linear_json_field(body, "data");
    if (!data || *data == "null")
        return std::unexpected(query_failure("linear: the answer held no data"));
    return *data;
}

bool query_present(const std::optional<std::string_view>& value) { return value && *value != "null"; }

// The elements of data → list → "nodes".
std::vector<std::string_view> query_list_nodes(std::string_view data, std::string_view list)
{
    // A missing list or missing `nodes` gives an empty vector, so callers can't tell it from a
    // list with no elements.
    const std::optional<std::string_view> outer = linear_json_field(data, list);
    if (!outer)
        return {};
    const std::optional<std::string_view> nodes = linear_json_field(*outer, "nodes");
    return nodes ? linear_json_items(*nodes) : std::vector<std::string_view>{};
}

} // namespace

// The match is exact and case-sensitive. An unknown type, or the empty text left by a missing
// state, counts as open, so such issues stay in the lists.
bool linear_state_is_open(std::string_view state_type) { return state_type != "completed" && state_type != "canceled"; }

Result<LinearIssueDetail> linear_issue_read(LinearClient& client, std::string_view reference, const LinearCancel& cancel)
{
    // A link or key is brought to the form `ENG-42`; text that is no such reference, such as a
    // UUID, goes to Linear trimmed but otherwise unchanged.
    const std::string key =
        linear_parse_issue_ref(reference).value_or(std::string(text::trim_unicode_white_space(reference)));
    auto body = linear_graphql(client, ISSUE_QUERY, {GraphqlVariable::text("id", key)}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    auto data = query_data(*body);
    if (!data)
        return std::unexpected(data.error());
    const std::optional<std::string_view> issue = linear_json_field(*data, "issue");
    if (!query_present(issue))
        return std::unexpected(query_failure("linear: no issue `" + key + "`"));
    return linear_issue_detail_parse(*issue);
}

Result<std::vector<LinearIssue>> linear_issues_query(LinearClient& client, std::string_view filter,
                                                     const LinearCancel& cancel)
{
    // Passed as JSON rather than text, so the filter arrives as an object and not a quoted string;
    // it must already be well-formed.
    auto body = linear_graphql(client, ISSUES_QUERY, {GraphqlVariable::json("filter", std::string(filter))}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    auto data = query_data(*body);
    if (!data)
        return std::unexpected(data.error());
    std::vector<LinearIssue> issues;
    for (std::string_view node : query_list_nodes(*data, "issues")) {
        LinearIssue issue = linear_issue_parse(node);
        if (linear_state_is_open(issue.state_type))
            issues.push_back(std::move(issue));
    }
    return issues;
}

Result<LinearWorkspace> linear_workspace_read(LinearClient& client, const LinearCancel& cancel)
{
    {
        // The lock covers the look-up and the copy out, and ends with this block so that no thread
        // holds it during the request. Two threads that both miss therefore both ask Linear, and
        // the later answer replaces the earlier.
        std::lock_guard lock(client.cache_mutex);
        if (client.workspace)
            return *client.workspace;
    }
    auto body = linear_graphql(client, WORKSPACE_QUERY, {}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    auto data = query_data(*body);
    if (!data)
        return std::unexpected(data.error());
    // Checked before the cache is filled: without it an answer lacking the viewer would be kept
    // and served to later calls.
    if (!query_present(linear_json_field(*data, "viewer")))
        return std::unexpected(query_failure("linear: the answer held no viewer"));
    LinearWorkspace workspace = linear_workspace_parse(*data);
    std::lock_guard lock(client.cache_mutex);
    client.workspace = workspace;
    return workspace;
}

std::string linear_team_list_text(const std::vector<LinearTeam>& teams)
{
    std::string out;
    for (const LinearTeam& team : teams)
        out += (out.empty() ? "" : ", ") + team.key + " (" + team.name + ")";
    return out;
}

Result<LinearTeam> linear_team_resolve(LinearClient& client, std::optional<std::string_view> team,
                                       const LinearCancel& cancel)
{
    auto workspace = linear_workspace_read(client, cancel);
    if (!workspace)
        return std::unexpected(workspace.error());
    std::optional<std::string> wanted;
    // A blank name counts as not given and falls through to the team in the client's auth, so an
    // empty argument doesn't end in a `no team` failure.
    if (team && !text::trim_unicode_white_space(*team).empty())
        wanted = std::string(text::trim_unicode_white_space(*team));
    else if (const std::optional<LinearAuth> auth = linear_client_auth(client); auth && auth->team)
        wanted = auth->team;
    // With no team wanted, a sole team is taken; with several the caller gets the list to pick
    // from instead of a guess.
    if (!wanted) {
        if (workspace->teams.size() == 1)
            return workspace->teams.front();
        if (workspace->teams.empty())
            return std::unexpected(query_failure("linear: the workspace has no teams for this key"));
        return std::unexpected(query_failure("linear: several teams (" + linear_team_list_text(workspace->teams)
                                    + "): name one, or set `linear_team` in settings.toml"));
    }
    // The first team in Linear's order that fits by key, name or id wins: `eng` finds the key
    // `ENG`, while an id must match exactly.
    for (const LinearTeam& candidate : workspace->teams)
        if (text::ascii_equal_nocase(candidate.key, *wanted) || text::ascii_equal_nocase(candidate.name, *wanted)
            || candidate.id == *wanted)
            return candidate;
    return std::unexpected(query_failure("linear: no team `" + *wanted + "` in " + workspace->organization_name + "; the teams are "
                                + linear_team_list_text(workspace->teams)));
}

Result<std::vector<LinearWorkflowState>> linear_team_states(LinearClient& client, std::string_view team_id,
                                                            const LinearCancel& cancel)
{
    {
        std::lock_guard lock(client.cache_mutex);
        for (const auto& [id, states] : client.states_by_team)
            if (id == team_id)
                return states;
    }
    auto body = linear_graphql(client, STATES_QUERY, {GraphqlVariable::text("team", std::string(team_id))}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    auto data = query_data(*body);
    if (!data)
        return std::unexpected(data.error());
    const std::optional<std::string_view> team = linear_json_field(*data, "team");
    if (!query_present(team))
        return std::unexpected(query_failure("linear: the answer held no team"));
    std::vector<LinearWorkflowState> states;
    for (std::string_view node : query_list_nodes(*team, "states"))
        states.push_back(linear_state_parse(node));
    // Failures return before this point and so are asked afresh, while an empty state list is
    // kept. Threads that missed together may add the same id twice; the scan above takes the
    // first.
    std::lock_guard lock(client.cache_mutex);
    client.states_by_team.emplace_back(std::string(team_id), states);
    return states;
}

// Not cached, unlike the workspace and states, so a project or milestone added in Linear can show
// on the next call.
Result<std::vector<LinearProject>> linear_projects_list(LinearClient& client, const LinearCancel& cancel)
{
    auto body = linear_graphql(client, PROJECTS_QUERY, {}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    auto data = query_data(*body);
    if (!data)
        return std::unexpected(data.error());
    std::vector<LinearProject> projects;
    for (std::string_view node : query_list_nodes(*data, "projects"))
        projects.push_back(linear_project_parse(node));
    return projects;
}

} // namespace quarnel::tools::linear
