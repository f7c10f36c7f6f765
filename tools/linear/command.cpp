// tools/linear/command.cpp: the `linear` verbs, their list views and JSON forms.
#include "tools/linear/command.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "json/writer.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "tools/linear/branches.h"
#include "tools/linear/lists.h"
#include "tools/linear/mutations.h"
#include "tools/linear/queries.h"
#include "tools/linear/roadmap.h"

namespace quarnel::tools::linear {

namespace {

// The words linear_verb_known accepts. Being listed does not run a verb: a new one also needs its
// case in linear_command_run, and the array size must grow with the list.
constexpr auto VERBS = text::pack_texts([] {
    return std::array<std::string_view, 24>{
        "me",     "new",    "run",    "mine",    "list",    "team",     "show",     "desc",
        "open",   "state",  "title",  "start",   "search",  "assign",   "blocks",   "branch",
        "project", "roadmap", "comment", "projects", "priority", "autopilot-begin", "autopilot-report", "autopilot-blocked"};
});

Error command_failure(std::string text) { return Error::invalid(std::move(text)); }

std::string command_text(std::string_view english, std::initializer_list<std::string_view> values = {})
{
    return state::translate_filled(english, values);
}

// Joins the words from index `from` with single spaces; past the end the result is empty. Spaces
// inside a word stay, but the number of spaces typed between words is lost.
std::string command_joined(const std::vector<std::string>& words, size_t from = 0)
{
    std::string out;
    for (size_t i = from; i < words.size(); ++i)
        out += (i > from ? " " : "") + words[i];
    return out;
}

std::string_view command_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// The text for an empty list belongs to the readable form; the JSON form of an empty list is an
// empty array, so a program reading it needs no special case.
std::string command_list_output(const IssueListView& view, bool json)
{
    return json ? linear_issue_list_json(view.issues) : linear_issue_list_text(view.issues, view.empty_text);
}

std::string command_priority_refusal(std::string_view word)
{
    return command_text("priority `{}` is none of urgent, high, medium, low, none (or 0-4)", {word});
}

// The words that end a multi-word value in command_new. A new flag must be added here as well, or
// it would be swallowed by a preceding --desc.
bool command_new_flag(std::string_view word)
{
    return word == "--priority" || word == "--parent" || word == "--team" || word == "--desc" || word == "--project"
        || word == "--milestone";
}

Result<std::string> command_new(LinearClient& client, const std::vector<std::string>& words)
{
    std::optional<std::string> description, team, project, milestone, parent;
    std::optional<int64_t> priority;
    std::vector<std::string> title_words;
    // Flags may stand anywhere among the title words. `Crash --priority high on paste` gives the
    // title `Crash on paste`. A flag given twice keeps its last value.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A flag as the last word has no value to take, so it falls through and becomes part of
        // the title.
        const bool more = i + 1 < words.size();
        if (more && (word == "--priority" || word == "--parent" || word == "--team")) {
            // Takes the next word whatever it is, even one that looks like a flag, and moves the
            // index past it.
            const std::string& value = words[++i];
            if (word == "--priority") {
                priority = linear_priority_parse(value);
                if (!priority)
                    return std::unexpected(command_failure(command_priority_refusal(value)));
            } else if (word == "--parent") {
                parent = value;
            } else {
                team = value;
            }
            continue;
        }
        // These three take several words, up to the next known flag or the end, so `--desc steps
        // to follow --team ENG` needs no quotes. Title words must therefore come before such a
        // flag or after a later one-word flag and its value.
        if (more && (word == "--desc" || word == "--project" || word == "--milestone")) {
            size_t end = i + 1;
            while (end < words.size() && !command_new_flag(words[end]))
                ++end;
            std::string value;
            for (size_t k = i + 1; k < end; ++k)
                value += (k > i + 1 ? " " : "") + words[k];
            (word == "--desc" ? description : word == "--project" ? project : milestone) = std::move(value);
            // Leaves the index on the last word used, since the loop adds one. If another flag
            // follows at once, the value is empty and the index stays on the flag itself.
            i = end - 1;
            continue;
        }
        title_words.push_back(word);
    }
    const std::string title = command_joined(title_words);
    // The trimmed text is used for the test alone; the title is sent as joined.
    if (command_trim(title).empty())
        return std::unexpected(command_failure(command_text("new takes a title: quarnel linear new Crash on paste")));
    // Turns an optional string into an optional view without a copy. It takes a reference so that
    // the view points at the caller's variable, which must outlive the call below.
    const auto view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    auto created = linear_issue_create_named(client, title, view(description), view(team), view(project), view(milestone),
                                             view(parent), priority, nullptr);
    if (!created)
        return std::unexpected(created.error());
    return command_text("created {}", {linear_issue_line(created->issue)});
}

Result<std::string> command_field(LinearClient& client, std::string_view verb, const std::vector<std::string>& words)
{
    if (words.empty())
        return std::unexpected(command_failure(
            command_text("{} takes an issue and a word: quarnel linear {} ENG-123 …", {verb, verb})));
    const std::string value = command_joined(words, 1);
    // Also catches a quoted blank such as `title ENG-1 " "`, which would otherwise be sent as the
    // new value.
    if (command_trim(value).empty())
        return std::unexpected(command_failure(command_text("{} takes a word after the issue", {verb})));
    // One field is filled for each run, picked by the verb; the value is the words after the
    // issue, so `title ENG-1 Crash on paste` sets `Crash on paste`.
    LinearIssueUpdate update;
    if (verb == "state") {
        update.state = value;
    } else if (verb == "title") {
        update.title = value;
    } else if (verb == "desc") {
        update.description = value;
    } else if (verb == "assign") {
        update.assignee = value;
    } else {
        // Everything that is not one of the four verbs above lands here and is read as a priority.
        // A verb newly sent to this function needs its own branch first.
        update.priority = linear_priority_parse(value);
        if (!update.priority)
            return std::unexpected(command_failure(command_priority_refusal(value)));
    }
    auto updated = linear_issue_update(client, words.front(), update, nullptr);
    if (!updated)
        return std::unexpected(updated.error());
    return command_text("updated {}", {linear_issue_line(*updated)});
}

// The order matters: read the issue, refuse a closed one, switch the branch, then move the state.
// A refusal thus leaves the working tree alone, and a failed switch leaves the issue's state
// alone.
Result<std::string> command_start(LinearClient& client, const std::vector<std::string>& words)
{
    auto reference = linear_issue_arg_or_branch("start", words);
    if (!reference)
        return std::unexpected(reference.error());
    auto issue = linear_issue_read(client, *reference, nullptr);
    if (!issue)
        return std::unexpected(issue.error());
    const std::string& id = issue->issue.identifier;
    // Tests whether the result holds an error, not the yes or no inside it. Completed and canceled
    // issues stop here; one already started goes on and still gets its branch.
    if (!linear_state_type_startable(issue->issue.state_type))
        return std::unexpected(command_failure(command_text(
            "{} is {}: start does not reopen it — quarnel linear state {} started does", {id, issue->issue.state_name, id})));
    std::string branch;
    if (!issue->branch_name.empty()) {
        auto switched = git_switch_to_issue_branch(*issue, std::nullopt);
        if (!switched)
            return std::unexpected(switched.error());
        branch = std::move(*switched);
    } else {
        // A missing branch name does not stop the start. This sentence takes the place of the
        // switch report in the lines below.
        branch = command_text("Linear names no branch for {}, the branch is left as is", {id});
    }
    // Tests the state type again, this time using the yes or no: an issue already started comes
    // back as an empty optional and no update is sent.
    auto started = linear_issue_start(client, *issue);
    // The branch step has already been done and is not undone, so the error line tells its outcome
    // too.
    if (!started)
        return std::unexpected(
            command_failure(command_text("{}; the state did not move: {}", {branch, started.error().message()})));
    // The outer result was checked above; this asks whether an issue came back, which means that
    // the state moved.
    if (*started)
        return command_text("{}; {} moved to {}", {branch, id, (*started)->state_name});
    return command_text("{}; {} stays {}", {branch, id, issue->issue.state_name});
}

Result<std::string> command_roadmap(LinearClient& client, const std::vector<std::string>& words, bool json)
{
    // Only the first word is tested, so `preview` and `apply` are reserved there; any other words
    // are a name to filter the roadmap by.
    if (!words.empty() && (words.front() == "preview" || words.front() == "apply")) {
        // The plan may reach us split at its spaces, so the rest of the words are joined before
        // parsing. Both verbs parse the same way, and a plan that fails to parse stops before
        // anything is sent.
        auto plan = roadmap_plan_from_arg(command_joined(words, 1));
        if (!plan)
            return std::unexpected(plan.error());
        // The preview is made from the plan alone, without the client; the JSON switch plays no
        // part in this or in apply.
        if (words.front() == "preview")
            return roadmap_preview(*plan);
        auto applied = roadmap_apply(client, *plan, nullptr);
        if (!applied)
            return std::unexpected(applied.error());
        return roadmap_applied_render(*applied);
    }
    auto view = linear_group_view(client, "roadmap", words);
    if (!view)
        return std::unexpected(view.error());
    return command_list_output(*view, json);
}

} // namespace

// A plain search of a short fixed list; the comparison is exact, so `Mine` is not known.
bool linear_verb_known(std::string_view word) { return std::ranges::find(VERBS, word) != VERBS.end(); }

Result<IssueListView> linear_my_or_search_view(LinearClient& client, std::string_view verb,
                                               const std::vector<std::string>& words)
{
    IssueListView view;
    Result<std::vector<LinearIssue>> issues;
    // Any verb but `search` gives the user's own open issues, and the words are then ignored;
    // `mine` and `list` both rely on this.
    if (verb == "search") {
        const std::string joined = command_joined(words);
        if (command_trim(joined).empty())
            return std::unexpected(command_failure(command_text("search takes words: quarnel linear search crash on paste")));
        view.title = command_text("issues matching “{}”", {joined});
        view.empty_text = command_text("no issues match");
        // The untrimmed text is searched for, the same one the title quotes.
        issues = linear_issue_search(client, joined, nullptr);
    } else {
        view.title = command_text("my open issues");
        view.empty_text = command_text("no open issues are assigned to you");
        issues = linear_my_open_issues(client, nullptr);
    }
    if (!issues)
        return std::unexpected(issues.error());
    view.issues = std::move(*issues);
    return view;
}

Result<IssueListView> linear_group_view(LinearClient& client, std::string_view verb, const std::vector<std::string>& words)
{
    // The trimmed view points into a temporary, so it is copied into a string in the same
    // statement. `name` below then views this string, which has to live until the query is done.
    const std::string joined(command_trim(command_joined(words)));
    // None means no filter: blank words are the same as no words, and the titles below switch to
    // their general form.
    std::optional<std::string_view> name;
    if (!joined.empty())
        name = joined;
    IssueListView view;
    Result<std::vector<LinearIssue>> issues;
    if (verb == "team") {
        view.group = IssueGroupKind::Team;
        view.title = name ? command_text("team {} issues", {joined}) : command_text("team issues");
        view.empty_text = command_text("no open team issues");
        issues = linear_team_open_issues(client, name, nullptr);
    } else {
        // A verb other than `team` and `project` is treated as the roadmap.
        const bool project = verb == "project";
        view.group = project ? IssueGroupKind::Project : IssueGroupKind::Roadmap;
        if (project) {
            view.title = name ? command_text("project {}", {joined}) : command_text("project issues");
            view.empty_text = command_text("no open project issues");
        } else {
            view.title = name ? command_text("roadmap · {}", {joined}) : command_text("roadmap");
            view.empty_text = command_text("no roadmap issues (use /linear roadmap preview JSON to plan one)");
        }
        // Project and roadmap ask the same query; they differ in the titles, the group kind and
        // the sorting below.
        issues = linear_project_open_issues(client, name, nullptr);
    }
    if (!issues)
        return std::unexpected(issues.error());
    view.issues = std::move(*issues);
    // The other two groups keep the order in which the query returned them.
    if (view.group == IssueGroupKind::Roadmap)
        std::ranges::stable_sort(view.issues, [](const LinearIssue& a, const LinearIssue& b) {
            // An absent name sorts as the empty text; issues without a parent come first.
            const auto key = [](const LinearIssue& issue) {
                // Compared from left to right: project, milestone, then false before true for
                // having a parent, then the identifier. That last one is compared as text, so
                // ENG-10 comes before ENG-9. The views point into the issues, so no names are
                // copied during the sort.
                return std::tuple(issue.project ? std::string_view(*issue.project) : std::string_view(),
                                  issue.milestone ? std::string_view(*issue.milestone) : std::string_view(),
                                  issue.parent.has_value(), std::string_view(issue.identifier));
            };
            return key(a) < key(b);
        });
    return view;
}

Result<std::string> linear_projects_text(LinearClient& client)
{
    auto projects = linear_projects_list(client, nullptr);
    if (!projects)
        return std::unexpected(projects.error());
    return linear_project_list_text(*projects);
}

std::string linear_issue_json(const LinearIssueDetail& issue)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    // Captures the writer by reference, so the same helper fills the outer object and the comment
    // objects inside it. Members appear in the order of the calls, and the writer must have an
    // object open.
    const auto member = [&w](std::string_view key, std::string_view value) {
        json::jsonw_key(w, key);
        json::jsonw_string(w, value);
    };
    member("identifier", issue.issue.identifier);
    member("title", issue.issue.title);
    member("state", issue.issue.state_name);
    member("url", issue.issue.url);
    member("branch", issue.branch_name);
    member("description", issue.description);
    json::jsonw_key(w, "comments");
    json::jsonw_begin_array(w);
    for (const LinearComment& comment : issue.comments) {
        json::jsonw_begin_object(w);
        member("author", comment.author);
        member("at", comment.created_at);
        member("body", comment.body);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The move is written out because returning a member of a local variable would otherwise copy
    // the text.
    return std::move(w.buffer);
}

std::string linear_issue_list_json(const std::vector<LinearIssue>& issues)
{
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    for (const LinearIssue& issue : issues) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "identifier");
        json::jsonw_string(w, issue.identifier);
        json::jsonw_key(w, "title");
        json::jsonw_string(w, issue.title);
        json::jsonw_key(w, "state");
        json::jsonw_string(w, issue.state_name);
        json::jsonw_key(w, "url");
        json::jsonw_string(w, issue.url);
        json::jsonw_key(w, "priority");
        json::jsonw_i64(w, issue.priority);
        json::jsonw_key(w, "assignee");
        // An unassigned issue gets null instead of losing the key, so the objects of the array
        // have the same members.
        if (issue.assignee)
            json::jsonw_string(w, *issue.assignee);
        else
            json::jsonw_null(w);
        json::jsonw_key(w, "updatedAt");
        json::jsonw_string(w, issue.updated_at);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    return std::move(w.buffer);
}

// Tries the verbs in turn and returns the text to print. The JSON switch reaches the issue lists
// and `show`; the other verbs answer in plain text either way.
Result<std::string> linear_command_run(LinearClient& client, std::string_view verb, const std::vector<std::string>& words,
                                       bool json)
{
    if (verb == "me") {
        auto workspace = linear_workspace_read(client, nullptr);
        if (!workspace)
            return std::unexpected(workspace.error());
        return workspace->viewer_name + " (" + workspace->viewer_email + ") · " + workspace->organization_name + "\n"
            + command_text("teams: {}", {linear_team_list_text(workspace->teams)});
    }
    if (verb == "mine" || verb == "list" || verb == "search") {
        auto view = linear_my_or_search_view(client, verb, words);
        if (!view)
            return std::unexpected(view.error());
        return command_list_output(*view, json);
    }
    if (verb == "team" || verb == "project") {
        auto view = linear_group_view(client, verb, words);
        if (!view)
            return std::unexpected(view.error());
        return command_list_output(*view, json);
    }
    if (verb == "roadmap")
        return command_roadmap(client, words, json);
    if (verb == "projects")
        return linear_projects_text(client);
    if (verb == "show" || verb == "branch") {
        // Without a word the current git branch supplies the issue, so `show` works bare on an
        // issue's branch. The error for a branch without a key names the verb given here.
        auto reference = linear_issue_arg_or_branch(verb, words);
        if (!reference)
            return std::unexpected(reference.error());
        auto issue = linear_issue_read(client, *reference, nullptr);
        if (!issue)
            return std::unexpected(issue.error());
        // Both verbs need the full record: it holds the branch name for one and the description
        // and comments for the other.
        if (verb == "branch")
            return git_switch_to_issue_branch(*issue, std::nullopt);
        return json ? linear_issue_json(*issue) : linear_issue_render(*issue);
    }
    if (verb == "open")
        return linear_issue_open(client, words);
    if (verb == "start")
        return command_start(client, words);
    if (verb == "new")
        return command_new(client, words);
    if (verb == "state" || verb == "title" || verb == "desc" || verb == "assign" || verb == "priority")
        return command_field(client, verb, words);
    if (verb == "blocks") {
        if (words.size() < 2)
            return std::unexpected(
                command_failure(command_text("blocks takes two issues: quarnel linear blocks ENG-1 ENG-2")));
        // The order carries the meaning: the first issue is the one that blocks the second.
        auto relation = linear_issue_link_blocks(client, words[0], words[1], nullptr);
        if (!relation)
            return std::unexpected(relation.error());
        return command_text("{} blocks {} ({})", {words[0], words[1], *relation});
    }
    if (verb == "comment") {
        if (words.empty())
            return std::unexpected(
                command_failure(command_text("comment takes an issue and words: quarnel linear comment ENG-123 fixed")));
        // The words after the issue form the comment, so it needs no quotes, but several spaces
        // between words become one.
        auto url = linear_comment_create(client, words[0], command_joined(words, 1), nullptr);
        if (!url)
            return std::unexpected(url.error());
        return command_text("commented: {}", {*url});
    }
    // Also reached by a word that linear_verb_known accepts but that has no case above.
    return std::unexpected(command_failure(command_text("no such command `{}`", {verb})));
}

} // namespace quarnel::tools::linear
