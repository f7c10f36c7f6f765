// tools/linear/mutations.cpp: issueCreate, issueUpdate, commentCreate, issueRelationCreate and
// the look-ups that turn typed names into Linear ids.
#include "tools/linear/mutations.h"

#include "json/writer.h"
#include "tools/linear/lists.h"
#include "tools/linear/queries.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::tools::linear {

namespace {

// Writes to Linear: creates issues, comments and blocking relations, and changes the fields of an
// issue. Names typed by a person are first turned into ids by reads, the ids go into one JSON
// input object, and a single mutation carries it. Because the write comes last, a failed look-up
// leaves Linear unchanged. Each answer is then checked in layers: the request itself, its data,
// the named payload, and the object that should have been written. The user list is kept on the
// client under its mutex, and later calls share it.
constexpr std::string_view CREATE_MUTATION =
    "mutation($input: IssueCreateInput!) { issueCreate(input: $input) { success issue { id identifier title url "
    "priority updatedAt state { name type } assignee { name } project { name } projectMilestone { name } "
    "parent { identifier } } } }";
// Asks for fewer fields than the create mutation: project, milestone and parent are not selected,
// so the issue parsed from this answer cannot tell them, even when the update changed them.
constexpr std::string_view UPDATE_MUTATION =
    "mutation($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success issue { id "
    "identifier title url priority updatedAt state { name type } assignee { name } } } }";
constexpr std::string_view COMMENT_MUTATION =
    "mutation($input: CommentCreateInput!) { commentCreate(input: $input) { success comment { id url } } }";
constexpr std::string_view RELATION_MUTATION =
    "mutation($input: IssueRelationCreateInput!) { issueRelationCreate(input: $input) { success issueRelation { id } } }";
// One page of at most 100 users is read, and names are matched against that page.
constexpr std::string_view USERS_QUERY = "query { users(first: 100) { nodes { id name email } } }";

Error mutation_failure(std::string text) { return Error::invalid(std::move(text)); }

std::string_view mutation_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// Unset and white space alone count as the same, which lets create leave out both.
bool mutation_blank(const std::optional<std::string>& text) { return !text || mutation_trim(*text).empty(); }

// A member that is there and not null.
std::optional<std::string_view> mutation_member(std::string_view object, std::string_view key)
{
    // The value is raw JSON text, so this drops a bare null but keeps a string, whose quotes are
    // part of the text.
    std::optional<std::string_view> value = linear_json_field(object, key);
    if (!value || *value == "null")
        return std::nullopt;
    return value;
}

// data → `payload` of an answer, each missing level its own line.
Result<std::string_view> mutation_payload(std::string_view body, std::string_view payload)
{
    // The result is a view, not a copy, so the caller has to keep the answer's body alive while it
    // reads the payload.
    const std::optional<std::string_view> data = mutation_member(body, "data");
    if (!data)
        return std::unexpected(mutation_failure("linear: the answer held no data"));
    const std::optional<std::string_view> inner = mutation_member(*data, payload);
    if (!inner)
        return std::unexpected(mutation_failure("linear: the answer held no " + std::string(payload)));
    return *inner;
}

// Linear answers `success: false` with no object when it refused the write; that is no success.
bool mutation_refused(std::string_view payload) { return linear_json_field(payload, "success") == "false"; }

// Every mutation goes through here, so that the last argument of linear_graphql is false for
// writes, where the queries in these sources pass true.
Result<std::string> mutation_send(LinearClient& client, std::string_view query, std::vector<GraphqlVariable> variables,
                                  const LinearCancel& cancel)
{
    return linear_graphql(client, query, variables, cancel, false);
}

Result<std::vector<LinearClient::LinearUser>> mutation_users(LinearClient& client, const LinearCancel& cancel)
{
    {
        // The lock covers only the copy out of the cache and the later store, not the request
        // between them. Two threads that find the cache empty may therefore both fetch, and the
        // later store wins.
        std::lock_guard lock(client.cache_mutex);
        if (client.users)
            return *client.users;
    }
    // Errors return before the store, so a failed request is not remembered and the next call
    // tries again.
    auto body = linear_graphql(client, USERS_QUERY, {}, cancel, true);
    if (!body)
        return std::unexpected(body.error());
    const std::optional<std::string_view> data = mutation_member(*body, "data");
    if (!data)
        return std::unexpected(mutation_failure("linear: the answer held no data"));
    std::vector<LinearClient::LinearUser> users;
    // A missing id, name or email becomes an empty string. It cannot match by accident in an
    // update, because an empty assignee is handled before the look-up.
    if (const auto list = linear_json_field(*data, "users"))
        if (const auto nodes = linear_json_field(*list, "nodes"))
            for (std::string_view node : linear_json_items(*nodes))
                users.push_back({linear_json_string(node, "id").value_or(""), linear_json_string(node, "name").value_or(""),
                                 linear_json_string(node, "email").value_or("")});
    std::lock_guard lock(client.cache_mutex);
    client.users = users;
    return users;
}

// Exact and untrimmed: "none" clears a field, while "None" is looked up as a name.
bool mutation_none_word(std::string_view text) { return text.empty() || text == "none"; }

} // namespace

// Returns every match and not just the first, so the caller can tell nobody, one person and
// several apart. With two people named Ann, "ann" gives two entries, while an email normally gives
// one. Ids must match exactly; name and email ignore ASCII case.
std::vector<LinearClient::LinearUser> linear_users_matching(const std::vector<LinearClient::LinearUser>& users,
                                                            std::string_view text)
{
    std::vector<LinearClient::LinearUser> out;
    for (const LinearClient::LinearUser& user : users)
        if (user.id == text || text::ascii_equal_nocase(user.name, text) || text::ascii_equal_nocase(user.email, text))
            out.push_back(user);
    return out;
}

// Unlike the overload that takes a list, this one fetches the projects itself and reports a miss
// as an error that names the trimmed text. The project is returned whole because callers need its
// milestones as well as its id.
Result<LinearProject> linear_project_find(LinearClient& client, std::string_view text, const LinearCancel& cancel)
{
    const std::string_view wanted = mutation_trim(text);
    auto projects = linear_projects_list(client, cancel);
    if (!projects)
        return std::unexpected(projects.error());
    for (const LinearProject& project : *projects)
        if (project.id == wanted || text::ascii_equal_nocase(project.name, wanted))
            return project;
    return std::unexpected(mutation_failure("linear: no project `" + std::string(wanted) + "`"));
}

// Looks only among the milestones of the given project, as the same name may occur in several.
// Returns the milestone's id, not its name.
Result<std::string> linear_milestone_find(const LinearProject& project, std::string_view text)
{
    const std::string_view wanted = mutation_trim(text);
    for (const LinearMilestone& milestone : project.milestones)
        if (milestone.id == wanted || text::ascii_equal_nocase(milestone.name, wanted))
            return milestone.id;
    return std::unexpected(
        mutation_failure("linear: milestone `" + std::string(wanted) + "` not found in project `" + project.name + "`"));
}

// Expects ids for project, milestone and parent, and resolves only the team itself. Callers that
// hold names go through linear_issue_create_named.
Result<LinearCreated> linear_issue_create(LinearClient& client, const LinearIssueCreate& create, const LinearCancel& cancel)
{
    const std::string_view title = mutation_trim(create.title);
    if (title.empty())
        return std::unexpected(mutation_failure("linear_create: the title is empty"));
    // The view points into create.team, which outlives the call below.
    std::optional<std::string_view> team;
    if (create.team)
        team = std::string_view(*create.team);
    auto resolved = linear_team_resolve(client, team, cancel);
    if (!resolved)
        return std::unexpected(resolved.error());
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "teamId");
    json::jsonw_string(w, resolved->id);
    json::jsonw_key(w, "title");
    json::jsonw_string(w, title);
    // A blank value is left out of the input altogether, not sent as null or as an empty string.
    // The blank test trims, but the value is written as it was given.
    const auto optional_member = [&w](std::string_view key, const std::optional<std::string>& value) {
        if (mutation_blank(value))
            return;
        json::jsonw_key(w, key);
        json::jsonw_string(w, *value);
    };
    optional_member("description", create.description);
    optional_member("projectId", create.project_id);
    optional_member("projectMilestoneId", create.milestone_id);
    optional_member("parentId", create.parent_id);
    // Only presence is tested, so a priority of 0 is sent too.
    if (create.priority) {
        json::jsonw_key(w, "priority");
        json::jsonw_i64(w, *create.priority);
    }
    json::jsonw_end_object(w);
    auto body = mutation_send(client, CREATE_MUTATION, {GraphqlVariable::json("input", w.buffer)}, cancel);
    if (!body)
        return std::unexpected(body.error());
    auto payload = mutation_payload(*body, "issueCreate");
    if (!payload)
        return std::unexpected(payload.error());
    const std::optional<std::string_view> issue = mutation_member(*payload, "issue");
    // Both tests must pass: an issue object together with success false still counts as not
    // created.
    if (!issue || mutation_refused(*payload))
        return std::unexpected(mutation_failure("linear: the issue was not created"));
    // The id is read separately because LinearCreated carries it beside the parsed issue; it is
    // empty when the answer lacks one.
    return LinearCreated{linear_json_string(*issue, "id").value_or(""), linear_issue_parse(*issue)};
}

// Resolves project, milestone and parent in that order, then hands the ids to linear_issue_create.
// The title and the team are checked only there, after these look-ups, but still before the write.
Result<LinearCreated> linear_issue_create_named(LinearClient& client, std::string_view title,
                                                std::optional<std::string_view> description,
                                                std::optional<std::string_view> team,
                                                std::optional<std::string_view> project,
                                                std::optional<std::string_view> milestone,
                                                std::optional<std::string_view> parent, std::optional<int64_t> priority,
                                                const LinearCancel& cancel)
{
    LinearIssueCreate create;
    create.title = std::string(title);
    create.priority = priority;
    if (description)
        create.description = std::string(*description);
    if (team)
        create.team = std::string(*team);
    // Kept beyond the project step because the milestone is looked up in this project's own list.
    std::optional<LinearProject> found;
    if (project && !mutation_trim(*project).empty()) {
        auto listed = linear_project_find(client, *project, cancel);
        if (!listed)
            return std::unexpected(listed.error());
        found = std::move(*listed);
        create.project_id = found->id;
    }
    if (milestone && !mutation_trim(*milestone).empty()) {
        // Without a project there is no list to search, so a milestone alone is refused; a blank
        // one has already been skipped as not given.
        if (!found)
            return std::unexpected(mutation_failure("linear_create: milestone requires a project"));
        auto id = linear_milestone_find(*found, *milestone);
        if (!id)
            return std::unexpected(id.error());
        create.milestone_id = std::move(*id);
    }
    // The parent may be given as a reference such as ENG-12; reading that issue both proves it
    // exists and yields the id that the input needs.
    if (parent && !mutation_trim(*parent).empty()) {
        auto read = linear_issue_read(client, mutation_trim(*parent), cancel);
        if (!read)
            return std::unexpected(read.error());
        create.parent_id = read->id;
    }
    return linear_issue_create(client, create, cancel);
}

// Sends only the fields that are set; an unset one is absent from the input and stays as it is in
// Linear. The input is written while names are still being resolved, and an error return simply
// drops the unfinished object.
Result<LinearIssue> linear_issue_update(LinearClient& client, std::string_view reference, const LinearIssueUpdate& update,
                                        const LinearCancel& cancel)
{
    // Checked first, so an empty update costs no request.
    if (!update.any())
        return std::unexpected(mutation_failure("linear_update: nothing to change: name a state, an assignee, a priority, "
                                                "a title, a description, a project, a milestone or a parent"));
    // The read supplies what later steps need: the team whose states apply, the current project
    // for a milestone, and the identifier to send.
    auto issue = linear_issue_read(client, reference, cancel);
    if (!issue)
        return std::unexpected(issue.error());
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    if (update.state) {
        // Workflow states belong to a team, so the name is matched against those of the issue's
        // own team.
        auto states = linear_team_states(client, issue->team_id, cancel);
        if (!states)
            return std::unexpected(states.error());
        // Points into `states`, which therefore has to stay in scope until the id is written.
        const LinearWorkflowState* picked = nullptr;
        for (const LinearWorkflowState& state : *states)
            if (!picked && text::ascii_equal_nocase(state.name, *update.state))
                picked = &state;
        for (const LinearWorkflowState& state : *states)
            if (!picked && text::ascii_equal_nocase(state.type, *update.state))
                picked = &state;
        if (!picked) {
            std::string names;
            // The error lists the team's state names, so the caller can pick a valid one without
            // another look-up.
            for (const LinearWorkflowState& state : *states)
                names += (names.empty() ? "" : ", ") + state.name;
            return std::unexpected(mutation_failure("linear: no state `" + *update.state + "`; the states are " + names));
        }
        json::jsonw_key(w, "stateId");
        json::jsonw_string(w, picked->id);
    }
    if (update.assignee) {
        const std::string& who = *update.assignee;
        json::jsonw_key(w, "assigneeId");
        // JSON null clears the assignee, whereas leaving the key out would keep it. These words
        // are matched exactly, unlike "me" below.
        if (who.empty() || who == "none" || who == "unassign") {
            json::jsonw_null(w);
        } else if (text::ascii_equal_nocase(who, "me")) {
            auto workspace = linear_workspace_read(client, cancel);
            if (!workspace)
                return std::unexpected(workspace.error());
            json::jsonw_string(w, workspace->viewer_id);
        } else {
            auto users = mutation_users(client, cancel);
            if (!users)
                return std::unexpected(users.error());
            const auto matches = linear_users_matching(*users, who);
            if (matches.empty())
                return std::unexpected(mutation_failure("linear: nobody in the workspace is `" + who + "`"));
            // An ambiguous name is refused, since taking the first match could assign the wrong
            // person.
            if (matches.size() > 1)
                return std::unexpected(mutation_failure("linear: `" + who + "` is " + std::to_string(matches.size())
                                                        + " people; name one by email"));
            json::jsonw_string(w, matches.front().id);
        }
    }
    if (update.priority) {
        json::jsonw_key(w, "priority");
        json::jsonw_i64(w, *update.priority);
    }
    // A title or description that is set is sent as given, without trimming; the create path trims
    // its title.
    if (update.title) {
        json::jsonw_key(w, "title");
        json::jsonw_string(w, *update.title);
    }
    if (update.description) {
        json::jsonw_key(w, "description");
        json::jsonw_string(w, *update.description);
    }
    // Remembers the project chosen in this update, so that the milestone step need not look it up
    // again.
    std::optional<LinearProject> project;
    if (update.project) {
        json::jsonw_key(w, "projectId");
        if (mutation_none_word(*update.project)) {
            json::jsonw_null(w);
        } else {
            auto found = linear_project_find(client, *update.project, cancel);
            if (!found)
                return std::unexpected(found.error());
            project = std::move(*found);
            json::jsonw_string(w, project->id);
        }
    }
    if (update.milestone) {
        if (mutation_none_word(*update.milestone)) {
            json::jsonw_key(w, "projectMilestoneId");
            json::jsonw_null(w);
        } else {
            // A project named in the same update comes first, since the issue is moving there and
            // its milestones are the ones that apply. Otherwise the project read from the issue is
            // looked up, because the issue itself carries no milestone list.
            if (!project) {
                if (!issue->project)
                    return std::unexpected(mutation_failure("linear_update: issue has no project for milestone"));
                auto found = linear_project_find(client, *issue->project, cancel);
                if (!found)
                    return std::unexpected(found.error());
                project = std::move(*found);
            }
            auto id = linear_milestone_find(*project, *update.milestone);
            if (!id)
                return std::unexpected(id.error());
            json::jsonw_key(w, "projectMilestoneId");
            json::jsonw_string(w, *id);
        }
    }
    // Null detaches the issue from its parent; anything else is read as an issue reference to get
    // its id.
    if (update.parent) {
        json::jsonw_key(w, "parentId");
        if (mutation_none_word(*update.parent)) {
            json::jsonw_null(w);
        } else {
            auto parent = linear_issue_read(client, *update.parent, cancel);
            if (!parent)
                return std::unexpected(parent.error());
            json::jsonw_string(w, parent->id);
        }
    }
    json::jsonw_end_object(w);
    // The mutation gets the identifier, such as ENG-12, in its id variable; Linear accepts that
    // form as well as the internal id.
    return linear_issue_update_send(client, issue->issue.identifier, w.buffer, cancel);
}

// `input` must be a finished JSON object with ids in place of names: nothing is resolved or
// checked here before it is sent.
Result<LinearIssue> linear_issue_update_send(LinearClient& client, std::string_view issue, std::string_view input,
                                             const LinearCancel& cancel)
{
    auto body = mutation_send(client, UPDATE_MUTATION,
                              {GraphqlVariable::text("id", std::string(issue)), GraphqlVariable::json("input", std::string(input))},
                              cancel);
    if (!body)
        return std::unexpected(body.error());
    auto payload = mutation_payload(*body, "issueUpdate");
    if (!payload)
        return std::unexpected(payload.error());
    const std::optional<std::string_view> updated = mutation_member(*payload, "issue");
    // An answer without an issue and one with success false end in the same error.
    if (!updated || mutation_refused(*payload))
        return std::unexpected(mutation_failure("linear: the issue was not updated"));
    return linear_issue_parse(*updated);
}

// Returns the url of the new comment, and that url is also the proof of success: without one the
// call reports that nothing was created.
Result<std::string> linear_comment_create(LinearClient& client, std::string_view reference, std::string_view body,
                                          const LinearCancel& cancel)
{
    if (mutation_trim(body).empty())
        return std::unexpected(mutation_failure("linear_comment: the comment is empty"));
    // A text that does not parse as an issue reference is taken to be the internal id already and
    // is sent trimmed, without a read. A reference such as ENG-12 costs one read to be replaced by
    // its id.
    std::string issue_id(mutation_trim(reference));
    if (linear_parse_issue_ref(reference)) {
        auto issue = linear_issue_read(client, reference, cancel);
        if (!issue)
            return std::unexpected(issue.error());
        issue_id = issue->id;
    }
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "issueId");
    json::jsonw_string(w, issue_id);
    json::jsonw_key(w, "body");
    // Trimming serves only the emptiness test above; the body goes out with its own white space,
    // which can matter in Markdown.
    json::jsonw_string(w, body);
    json::jsonw_end_object(w);
    auto answer = mutation_send(client, COMMENT_MUTATION, {GraphqlVariable::json("input", w.buffer)}, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    auto payload = mutation_payload(*answer, "commentCreate");
    if (!payload)
        return std::unexpected(payload.error());
    const std::optional<std::string_view> comment = mutation_member(*payload, "comment");
    std::optional<std::string> url = comment ? linear_json_string(*comment, "url") : std::nullopt;
    if (!url)
        return std::unexpected(mutation_failure("linear: the comment was not created"));
    return std::move(*url);
}

// Takes internal ids, not references. The order carries the meaning: the first issue blocks the
// second, and swapping the arguments reverses the relation.
Result<std::string> linear_relation_blocks_create(LinearClient& client, std::string_view issue_id,
                                                  std::string_view related_issue_id, const LinearCancel& cancel)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "issueId");
    json::jsonw_string(w, issue_id);
    json::jsonw_key(w, "relatedIssueId");
    json::jsonw_string(w, related_issue_id);
    json::jsonw_key(w, "type");
    json::jsonw_string(w, "blocks");
    json::jsonw_end_object(w);
    auto answer = mutation_send(client, RELATION_MUTATION, {GraphqlVariable::json("input", w.buffer)}, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    auto payload = mutation_payload(*answer, "issueRelationCreate");
    if (!payload)
        return std::unexpected(payload.error());
    const std::optional<std::string_view> relation = mutation_member(*payload, "issueRelation");
    std::optional<std::string> id = relation ? linear_json_string(*relation, "id") : std::nullopt;
    // An empty id is treated like a missing one, so a returned id is never empty.
    if (!id || id->empty())
        return std::unexpected(mutation_failure("linear: the relation was not created"));
    return std::move(*id);
}

// The issue in `reference` ends up blocking the one in `blocked_reference`. Both are read before
// anything is written, so a wrong second reference leaves no relation behind.
Result<std::string> linear_issue_link_blocks(LinearClient& client, std::string_view reference,
                                             std::string_view blocked_reference, const LinearCancel& cancel)
{
    auto first = linear_issue_read(client, reference, cancel);
    if (!first)
        return std::unexpected(first.error());
    auto second = linear_issue_read(client, blocked_reference, cancel);
    if (!second)
        return std::unexpected(second.error());
    return linear_relation_blocks_create(client, first->id, second->id, cancel);
}

} // namespace quarnel::tools::linear
