// tools/linear/tool_service.cpp: the model's Linear tools over the Linear client.
#include "tools/linear/tool_service.h"

#include "json/tool_args.h"
#include "text/white_space.h"
#include "tools/linear/lists.h"
#include "tools/linear/mutations.h"
#include "tools/linear/queries.h"
#include "tools/linear/roadmap.h"

namespace quarnel::tools::linear {

// Reads the issue first and then renders it; an error from the read is passed on unchanged.
Result<std::string> LinearToolService::issue(std::string_view id, const CancelFlag& cancel)
{
    auto detail = linear_issue_read(*m_client, id, cancel);
    if (!detail)
        return std::unexpected(detail.error());
    return linear_issue_render(*detail);
}

// Picks one source by a fixed precedence: project, then team, then mine, and the plain query
// search when no scope is set. With project and team both given, the team is ignored. The three
// scoped branches fetch open issues and have the query applied here by linear_issues_filter_words,
// while the last branch hands the query to linear_issue_search.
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
        // This branch returns on its own because the query has been used already; going on to the
        // word filter would apply it a second time.
        return linear_issue_list_text(*found, "no issues match");
    }
    if (!issues)
        return std::unexpected(issues.error());
    return linear_issue_list_text(linear_issues_filter_words(std::move(*issues), query), empty_text);
}

} // namespace quarnel::tools::linear

namespace quarnel::tools::linear {

namespace {

Error tool_failure(std::string text) { return Error::invalid(std::move(text)); }

std::optional<std::string_view> tool_text_arg(const json::ToolArgs& args, std::string_view key)
{
    return json::tool_arg_string(args, key);
}

// Copies the text, so that a field filled from it does not lean on the lifetime of args. An absent
// argument stays nullopt, which differs from a view that is empty: that one becomes a present,
// empty string.
std::optional<std::string> tool_owned_arg(const json::ToolArgs& args, std::string_view key)
{
    const std::optional<std::string_view> value = json::tool_arg_string(args, key);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

} // namespace

// Has three outcomes: success with an empty optional for a missing or blank argument, success with
// a number, and an error that quotes the trimmed word. The tool name only prefixes that message,
// so create and update share the check. For " high " the word looked up is "high".
Result<std::optional<int64_t>> linear_tool_priority_arg(std::string_view tool, const json::ToolArgs& args)
{
    const std::optional<std::string_view> raw = json::tool_arg_string(args, "priority");
    if (!raw || text::trim_unicode_white_space(*raw).empty())
        return std::optional<int64_t>{};
    const std::string_view word = text::trim_unicode_white_space(*raw);
    const std::optional<int64_t> priority = linear_priority_parse(word);
    if (!priority)
        return std::unexpected(tool_failure(std::string(tool) + ": priority `" + std::string(word)
                                            + "` is none of urgent, high, medium, low, none (or 0-4)"));
    return priority;
}

// Checks the title and priority before anything is sent, so a missing title or an unknown priority
// returns with no request made. Absent optional arguments are passed on as nullopt.
Result<std::string> LinearToolService::create(const json::ToolArgs& args, const CancelFlag& cancel)
{
    const std::optional<std::string_view> title = tool_text_arg(args, "title");
    if (!title)
        return std::unexpected(tool_failure("missing required argument: title"));
    auto priority = linear_tool_priority_arg("linear_create", args);
    if (!priority)
        return std::unexpected(priority.error());
    auto created = linear_issue_create_named(*m_client, *title, tool_text_arg(args, "description"),
                                             tool_text_arg(args, "team"), tool_text_arg(args, "project"),
                                             tool_text_arg(args, "milestone"), tool_text_arg(args, "parent"), *priority,
                                             cancel);
    if (!created)
        return std::unexpected(created.error());
    return "created " + linear_issue_line(created->issue);
}

// Can make two calls: linear_issue_update for the fields in change, then linear_issue_link_blocks
// when blocks names something. Their lines are joined by a line feed, so a call that sets state
// and blocks gives an "updated" line above a "linked" one.
Result<std::string> LinearToolService::update(const json::ToolArgs& args, const CancelFlag& cancel)
{
    const std::optional<std::string_view> id = tool_text_arg(args, "id");
    if (!id)
        return std::unexpected(tool_failure("missing required argument: id"));
    auto priority = linear_tool_priority_arg("linear_update", args);
    if (!priority)
        return std::unexpected(priority.error());
    // Kept apart from change because it is a link between two issues and has its own call. Blank
    // text counts as not given.
    std::optional<std::string> blocks;
    if (const auto raw = tool_text_arg(args, "blocks"); raw && !text::trim_unicode_white_space(*raw).empty())
        blocks = std::string(text::trim_unicode_white_space(*raw));
    LinearIssueUpdate change;
    change.priority = *priority;
    change.state = tool_owned_arg(args, "state");
    change.assignee = tool_owned_arg(args, "assignee");
    change.title = tool_owned_arg(args, "title");
    change.description = tool_owned_arg(args, "description");
    change.project = tool_owned_arg(args, "project");
    change.milestone = tool_owned_arg(args, "milestone");
    change.parent = tool_owned_arg(args, "parent");
    std::string out;
    if (change.any()) {
        auto updated = linear_issue_update(*m_client, *id, change, cancel);
        if (!updated)
            return std::unexpected(updated.error());
        out = "updated " + linear_issue_line(*updated);
    }
    if (blocks) {
        auto linked = linear_issue_link_blocks(*m_client, *id, *blocks, cancel);
        if (!linked)
            return std::unexpected(linked.error());
        out += (out.empty() ? "" : "\n") + ("linked " + std::string(*id) + " blocks " + *blocks);
    }
    // This holds only when both branches above were skipped, so the error goes out with nothing
    // sent to Linear.
    if (!change.any() && !blocks)
        return std::unexpected(tool_failure("linear_update: nothing to change: name a state, assignee, priority, title, "
                                            "description, project, milestone, parent or blocks"));
    return out;
}

Result<std::string> LinearToolService::comment(std::string_view id, std::string_view body, const CancelFlag& cancel)
{
    return linear_comment_create(*m_client, id, body, cancel);
}

// Knows "list" and "preview" by name and takes every other action as apply, so a new action word
// needs its own branch ahead of the last call. List returns before the plan is parsed; preview and
// apply share the parsed plan.
Result<std::string> LinearToolService::roadmap(std::string_view action, const json::ToolArgs& args,
                                               const CancelFlag& cancel)
{
    if (action == "list") {
        const std::optional<std::string_view> project = tool_text_arg(args, "project");
        // A blank project counts as none and falls through to the list of projects; otherwise the
        // trimmed name selects that project's open issues.
        if (project && !text::trim_unicode_white_space(*project).empty()) {
            auto issues =
                linear_project_open_issues(*m_client, text::trim_unicode_white_space(*project), cancel);
            if (!issues)
                return std::unexpected(issues.error());
            return linear_issue_list_text(*issues, "no open issues in that project");
        }
        auto projects = linear_projects_list(*m_client, cancel);
        if (!projects)
            return std::unexpected(projects.error());
        return linear_project_list_text(*projects);
    }
    // A missing plan is parsed as empty text, which leaves the verdict on it to
    // roadmap_plan_parse.
    auto plan = roadmap_plan_parse(tool_text_arg(args, "plan").value_or(""));
    if (!plan)
        return std::unexpected(plan.error());
    if (action == "preview") {
        auto preview = roadmap_preview(*plan);
        if (!preview)
            return std::unexpected(preview.error());
        return *preview + "\n\n" + std::string(ROADMAP_PREVIEW_NOTE);
    }
    auto applied = roadmap_apply(*m_client, *plan, cancel);
    if (!applied)
        return std::unexpected(applied.error());
    return roadmap_applied_render(*applied);
}

} // namespace quarnel::tools::linear
