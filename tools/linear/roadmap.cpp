// tools/linear/roadmap.cpp: the roadmap plan format, its checks and order, the preview and the apply.
#include "tools/linear/roadmap.h"

#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "json/reader.h"
#include "json/writer.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/linear/lists.h"
#include "tools/linear/mutations.h"
#include "tools/linear/queries.h"

namespace quarnel::tools::linear {

namespace {

// Reads a roadmap plan from JSON text or a file, checks it, and either draws it as a text tree or
// creates it in Linear. Parsing checks the shape of single members; roadmap_plan_order checks how
// the items refer to each other and yields the creation order that both the preview and the apply
// follow. The apply works from the outside in: team, project, milestones, issues, then blocking
// relations, because each step uses ids gained before it. Once the project is settled, a failure
// ends the run but returns what was made so far, which roadmap_applied_render reports.
constexpr size_t ROADMAP_FILE_LIMIT = 4 * 1024 * 1024;

constexpr std::string_view PROJECT_MUTATION =
    "mutation($input: ProjectCreateInput!) { projectCreate(input: $input) { success project { id name description "
    "state url } } }";
constexpr std::string_view MILESTONE_MUTATION =
    "mutation($input: ProjectMilestoneCreateInput!) { projectMilestoneCreate(input: $input) { success "
    "projectMilestone { id name description targetDate sortOrder } } }";

Error plan_failure(std::string text) { return Error::invalid(std::move(text)); }

std::string_view plan_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// A number truncated toward zero, saturating at the ends of 64 bits.
std::optional<int64_t> plan_integer(std::string_view raw)
{
    json::JsonReader reader(raw);
    auto value = json::json_read_f64(reader);
    if (!value || std::isnan(*value))
        return std::nullopt;
    const double whole = std::trunc(*value);
    // The literal rounds to 2^63 as a double, one above the largest 64-bit integer, so the
    // comparison has to include equality. Converting a double outside the integer's range is
    // undefined in C++, which is why both ends are handled before the cast.
    if (whole >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (whole <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// The priority member: absent, 0..4, or the failure line.
Result<std::optional<int64_t>> plan_priority(std::string_view object, const std::string& key)
{
    const std::optional<std::string_view> raw = linear_json_field(object, "priority");
    if (!raw || raw->empty())
        return std::optional<int64_t>{};
    const char first = raw->front();
    // The first character of the raw value tells its JSON type. Numbers are range-checked, strings
    // go through the priority words, and anything else, such as null or true, counts as no
    // priority rather than a failure.
    if (first == '-' || (first >= '0' && first <= '9')) {
        const std::optional<int64_t> number = plan_integer(*raw);
        if (!number)
            return std::optional<int64_t>{};
        // The check runs on the truncated number, so 4.9 passes as 4 and 5 is refused. Saturation
        // in plan_integer keeps a huge number out of range instead of letting it wrap into 0..4.
        if (*number < 0 || *number > 4)
            return std::unexpected(
                plan_failure("roadmap: issue `" + key + "` priority " + std::to_string(*number) + " is not 0..4"));
        return std::optional<int64_t>(*number);
    }
    if (first != '"')
        return std::optional<int64_t>{};
    const std::string text = linear_json_string(object, "priority").value_or("");
    const std::optional<int64_t> parsed = linear_priority_parse(text);
    if (!parsed)
        return std::unexpected(
            plan_failure("roadmap: issue `" + key + "` has unknown priority `" + std::string(plan_trim(text)) + "`"));
    return parsed;
}

// A missing `blocks` gives an empty list, but a present one must be an array: null is refused
// here, although a null priority is let through. Blank items are dropped. Whether the keys exist
// is left to roadmap_plan_order, since later issues are not parsed yet.
Result<std::vector<std::string>> plan_blocks(std::string_view object)
{
    std::vector<std::string> out;
    const std::optional<std::string_view> raw = linear_json_field(object, "blocks");
    if (!raw)
        return out;
    const std::string_view value = plan_trim(*raw);
    if (value.empty() || value.front() != '[')
        return std::unexpected(plan_failure("roadmap: `blocks` must be an array of issue keys"));
    for (std::string_view item : linear_json_items(value)) {
        if (item.empty() || item.front() != '"')
            return std::unexpected(plan_failure("roadmap: `blocks` items must be strings"));
        // The items are raw slices with their quotes and escapes, so each is decoded before it is
        // trimmed and kept as a key.
        json::JsonReader reader(item);
        auto token = json::json_read_string_fast(reader);
        std::string decoded;
        if (!token || !json::json_unescape_into(token->bytes, decoded))
            return std::unexpected(plan_failure("roadmap: `blocks` items must be strings"));
        const std::string_view kept = plan_trim(decoded);
        if (!kept.empty())
            out.emplace_back(kept);
    }
    return out;
}

std::string plan_lower(std::string_view text) { return text::ascii_lower(text); }

void plan_optional(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& value)
{
    // An absent value writes no member at all rather than null, so the parser reads it back as
    // absent.
    if (!value)
        return;
    json::jsonw_key(w, key);
    json::jsonw_string(w, *value);
}

// The sub-issues of each parent key, in creation order.
using PreviewChildren = std::unordered_map<std::string_view, std::vector<size_t>>;

// Walking `order` instead of the plan puts each child list in creation order. The map's keys are
// views into the plan's parent strings, so the plan must outlive the map and stay unchanged while
// it is in use.
PreviewChildren roadmap_preview_children(const RoadmapPlan& plan, const std::vector<size_t>& order)
{
    PreviewChildren children;
    for (size_t index : order)
        if (plan.issues[index].parent)
            children[*plan.issues[index].parent].push_back(index);
    return children;
}

// One issue of the preview and, below it, its sub-issues in creation order. A plan may nest
// sub-issues deeper than a thread's stack holds calls, so the tree is walked with a stack of its own.
void roadmap_preview_issue(std::string& out, const RoadmapPlan& plan, const PreviewChildren& children, size_t root)
{
    // Each entry is an issue index and its depth, where depth 1 is a root. The walk ends because
    // the plan has passed the cycle check, so no issue can be its own ancestor.
    std::vector<std::pair<size_t, size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        // Copied out rather than bound by reference, since the pop destroys the entry and later
        // pushes may move the storage.
        const auto [index, depth] = pending.back();
        pending.pop_back();
        const PlanIssue& issue = plan.issues[index];
        out += '\n';
        for (size_t i = 0; i < depth; ++i)
            out += "  ";
        out += depth == 1 ? "•" : "└─";
        out += " [" + issue.key + "] " + issue.title;
        // Priority 0 means none on Linear's scale and is left out, like an absent one.
        if (issue.priority && *issue.priority >= 1 && *issue.priority <= 4)
            out += " (" + std::string(linear_priority_word(*issue.priority)) + ")";
        if (!issue.blocks.empty()) {
            out += " → blocks ";
            for (size_t i = 0; i < issue.blocks.size(); ++i)
                out += (i > 0 ? ", " : "") + issue.blocks[i];
        }
        if (const auto found = children.find(issue.key); found != children.end())
            for (auto child = found->second.rbegin(); child != found->second.rend(); ++child)
                pending.emplace_back(*child, depth + 1);
    }
}

// data → `payload` → `object` of a create answer, each missing level its own line.
Result<std::string_view> roadmap_created(std::string_view body, std::string_view payload, std::string_view object,
                                         std::string_view what)
{
    // A JSON null counts as missing, since the field reader returns it as the raw text `null`.
    const auto present = [](std::optional<std::string_view> v) { return v && *v != "null"; };
    const std::optional<std::string_view> data = linear_json_field(body, "data");
    if (!present(data))
        return std::unexpected(plan_failure("linear: the answer held no data"));
    const std::optional<std::string_view> inner = linear_json_field(*data, payload);
    if (!present(inner))
        return std::unexpected(plan_failure("linear: the answer held no " + std::string(payload)));
    const std::optional<std::string_view> made = linear_json_field(*inner, object);
    // Only a literal false in `success` refuses the answer; a missing one does not, as long as the
    // created object is there. The returned view points into `body`, which the caller must keep
    // alive while reading it.
    if (!present(made) || linear_json_field(*inner, "success") == "false")
        return std::unexpected(plan_failure("linear: the " + std::string(what) + " was not created"));
    return *made;
}

} // namespace

// Stops at the first failure and names the issue by its key where it can. The project, duplicate
// keys, references and cycles are not checked here; roadmap_plan_order does that before a plan is
// previewed or applied. Text members are trimmed, and blank ones count as absent.
Result<RoadmapPlan> roadmap_plan_parse(std::string_view text)
{
    const std::string_view document = plan_trim(text);
    if (document.empty() || document.front() != '{')
        return std::unexpected(plan_failure("roadmap: plan must be a JSON object"));
    RoadmapPlan plan;
    plan.team = linear_json_trimmed(document, "team");
    plan.project = linear_json_trimmed(document, "project").value_or("");
    plan.project_description = linear_json_trimmed(document, "project_description");
    plan.existing_project_id = linear_json_trimmed(document, "existing_project_id");
    if (const auto milestones = linear_json_field(document, "milestones")) {
        for (std::string_view element : linear_json_items(*milestones)) {
            PlanMilestone milestone;
            std::optional<std::string> name = linear_json_trimmed(element, "name");
            if (!name)
                return std::unexpected(plan_failure("roadmap: milestone is missing `name`"));
            milestone.name = std::move(*name);
            milestone.description = linear_json_trimmed(element, "description");
            milestone.target_date = linear_json_trimmed(element, "target_date");
            plan.milestones.push_back(std::move(milestone));
        }
    }
    if (const auto issues = linear_json_field(document, "issues")) {
        size_t position = 0;
        for (std::string_view element : linear_json_items(*issues)) {
            ++position;
            PlanIssue issue;
            // The default key uses the element's place counted from 1, including elements that
            // have their own key: the third issue without a key becomes I3 even if the first two
            // are named A and B. Other issues can refer to it by that key.
            issue.key = linear_json_trimmed(element, "key").value_or("I" + std::to_string(position));
            std::optional<std::string> title = linear_json_trimmed(element, "title");
            if (!title)
                return std::unexpected(plan_failure("roadmap: issue `" + issue.key + "` is missing `title`"));
            issue.title = std::move(*title);
            auto priority = plan_priority(element, issue.key);
            if (!priority)
                return std::unexpected(priority.error());
            issue.priority = *priority;
            auto blocks = plan_blocks(element);
            if (!blocks)
                return std::unexpected(blocks.error());
            issue.blocks = std::move(*blocks);
            issue.description = linear_json_trimmed(element, "description");
            issue.milestone = linear_json_trimmed(element, "milestone");
            issue.parent = linear_json_trimmed(element, "parent");
            plan.issues.push_back(std::move(issue));
        }
    }
    return plan;
}

// Takes the plan either inline or as `--file path`. The 6 skipped below is the length of `--file`,
// and the rest is trimmed only at its ends, so spaces inside a path survive. A file's content goes
// through the same parser as inline text.
Result<RoadmapPlan> roadmap_plan_from_arg(std::string_view argument)
{
    const std::string_view trimmed = plan_trim(argument);
    if (!trimmed.starts_with("--file"))
        return roadmap_plan_parse(trimmed);
    const std::string path(plan_trim(trimmed.substr(6)));
    if (path.empty())
        return std::unexpected(plan_failure(state::translate_filled("--file takes a JSON file path", {})));
    auto content = state::read_text_file(path, ROADMAP_FILE_LIMIT);
    if (!content)
        return std::unexpected(
            plan_failure(state::translate_filled("cannot read roadmap file `{}`: {}", {path, content.error().message()})));
    // The file is checked as a whole before parsing, because the string reader would otherwise put
    // replacement characters into titles that are then sent to Linear.
    if (!text::utf8_is_valid(*content))
        return std::unexpected(
            plan_failure(state::translate_filled("cannot read roadmap file `{}`: {}", {path, "not UTF-8 text"})));
    return roadmap_plan_parse(*content);
}

// The output is in the form roadmap_plan_parse reads. Project, milestones and issues are written
// even when empty, optional members only when set. Default keys such as I2 are written out, so
// references to them still hold when the text is parsed again.
std::string roadmap_plan_to_json(const RoadmapPlan& plan)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    plan_optional(w, "team", plan.team);
    json::jsonw_key(w, "project");
    json::jsonw_string(w, plan.project);
    plan_optional(w, "project_description", plan.project_description);
    plan_optional(w, "existing_project_id", plan.existing_project_id);
    json::jsonw_key(w, "milestones");
    json::jsonw_begin_array(w);
    for (const PlanMilestone& milestone : plan.milestones) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "name");
        json::jsonw_string(w, milestone.name);
        plan_optional(w, "description", milestone.description);
        plan_optional(w, "target_date", milestone.target_date);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_key(w, "issues");
    json::jsonw_begin_array(w);
    for (const PlanIssue& issue : plan.issues) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "key");
        json::jsonw_string(w, issue.key);
        json::jsonw_key(w, "title");
        json::jsonw_string(w, issue.title);
        plan_optional(w, "description", issue.description);
        plan_optional(w, "milestone", issue.milestone);
        plan_optional(w, "parent", issue.parent);
        if (issue.priority) {
            json::jsonw_key(w, "priority");
            json::jsonw_i64(w, *issue.priority);
        }
        if (!issue.blocks.empty()) {
            json::jsonw_key(w, "blocks");
            json::jsonw_begin_array(w);
            for (const std::string& key : issue.blocks)
                json::jsonw_string(w, key);
            json::jsonw_end_array(w);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// Returns indexes into plan.issues such that a parent comes before its sub-issues and a blocker
// before what it blocks. Checks run from the project to milestones, keys and references, and the
// first failure is returned, so an order in hand means that the references resolve and there is no
// cycle.
Result<std::vector<size_t>> roadmap_plan_order(const RoadmapPlan& plan)
{
    if (plan_trim(plan.project).empty() && !plan.existing_project_id)
        return std::unexpected(plan_failure("roadmap: project name or existing_project_id is required"));
    if (plan.issues.empty())
        return std::unexpected(plan_failure("roadmap: plan must include at least one issue"));
    std::unordered_set<std::string> milestones;
    for (const PlanMilestone& milestone : plan.milestones) {
        const std::string_view name = plan_trim(milestone.name);
        if (name.empty())
            return std::unexpected(plan_failure("roadmap: milestone name cannot be empty"));
        // Names are compared trimmed and in ASCII lower case, so `Beta` and `beta` are duplicates.
        // The apply looks milestones up in the same form.
        if (!milestones.insert(plan_lower(name)).second)
            return std::unexpected(plan_failure("roadmap: duplicate milestone `" + std::string(name) + "`"));
    }
    // Unlike milestone names, issue keys keep their case: `A` and `a` are two issues.
    std::unordered_map<std::string, size_t> keys;
    for (size_t i = 0; i < plan.issues.size(); ++i) {
        const std::string key(plan_trim(plan.issues[i].key));
        if (key.empty())
            return std::unexpected(plan_failure("roadmap: issue #" + std::to_string(i + 1) + " has an empty key"));
        if (plan_trim(plan.issues[i].title).empty())
            return std::unexpected(plan_failure("roadmap: issue `" + key + "` has an empty title"));
        if (!keys.emplace(key, i).second)
            return std::unexpected(plan_failure("roadmap: duplicate issue key `" + key + "`"));
    }
    // edges[i] lists the issues that must wait for i, and in_degree counts what an issue still
    // waits for. With UI at 0 having parent API at 1, edges[1] is {0} and in_degree[0] is 1, so
    // the order comes out as 1, 0.
    std::vector<std::vector<size_t>> edges(plan.issues.size());
    std::vector<size_t> in_degree(plan.issues.size(), 0);
    for (size_t i = 0; i < plan.issues.size(); ++i) {
        const PlanIssue& issue = plan.issues[i];
        if (issue.milestone && !milestones.contains(plan_lower(plan_trim(*issue.milestone))))
            return std::unexpected(plan_failure("roadmap: issue `" + issue.key + "` references unknown milestone `"
                                                + *issue.milestone + "`"));
        if (issue.parent) {
            const auto found = keys.find(*issue.parent);
            if (found != keys.end() && found->second == i)
                return std::unexpected(plan_failure("roadmap: issue `" + issue.key + "` cannot be its own parent"));
            if (found == keys.end())
                return std::unexpected(plan_failure("roadmap: issue `" + issue.key + "` references unknown parent `"
                                                    + *issue.parent + "`"));
            edges[found->second].push_back(i);
            ++in_degree[i];
        }
        for (const std::string& blocked : issue.blocks) {
            const auto found = keys.find(blocked);
            if (found == keys.end())
                return std::unexpected(
                    plan_failure("roadmap: issue `" + issue.key + "` blocks unknown issue `" + blocked + "`"));
            if (found->second == i)
                return std::unexpected(plan_failure("roadmap: issue `" + issue.key + "` cannot block itself"));
            edges[i].push_back(found->second);
            // An issue named twice by the same predecessor gets two edges and a count of two. The
            // loop below takes both off again, so a parent that also blocks its child does no harm
            // to the order.
            ++in_degree[found->second];
        }
    }
    // Issues that wait for nothing enter in plan order, and the queue is first in, first out, so
    // unrelated issues keep the order they were written in.
    std::deque<size_t> queue;
    for (size_t i = 0; i < plan.issues.size(); ++i)
        if (in_degree[i] == 0)
            queue.push_back(i);
    std::vector<size_t> order;
    order.reserve(plan.issues.size());
    while (!queue.empty()) {
        const size_t next = queue.front();
        queue.pop_front();
        order.push_back(next);
        for (size_t target : edges[next])
            if (--in_degree[target] == 0)
                queue.push_back(target);
    }
    // An issue on a cycle never reaches a count of zero, so a short order means that there is a
    // cycle.
    if (order.size() == plan.issues.size())
        return order;
    std::vector<bool> placed(plan.issues.size(), false);
    for (size_t i : order)
        placed[i] = true;
    // The list holds whatever was not placed, which includes issues behind the cycle: if X and Y
    // block each other and Y blocks Z, all three are named.
    std::string left;
    for (size_t i = 0; i < plan.issues.size(); ++i)
        if (!placed[i])
            left += (left.empty() ? "" : ", ") + plan.issues[i].key;
    return std::unexpected(plan_failure("roadmap: dependency cycle involving " + left));
}

// Needs no client: the tree is drawn from the plan alone, after the same check the apply makes, so
// a plan that fails that check gets no preview. Roots are drawn under their milestone, and
// sub-issues follow their parent whatever milestone they name themselves.
Result<std::string> roadmap_preview(const RoadmapPlan& plan)
{
    auto order = roadmap_plan_order(plan);
    if (!order)
        return std::unexpected(order.error());
    std::string out = "Project: ";
    // The order check has passed, so a blank project name means that the id is there to show
    // instead.
    out += !plan_trim(plan.project).empty() ? std::string(plan_trim(plan.project)) : plan.existing_project_id.value_or("");
    out += " (" + plan.team.value_or("default team") + ")";
    if (plan.project_description)
        out += "\n  " + *plan.project_description;
    // Each root goes to the first milestone of its name; roots without one are unassigned.
    std::vector<std::optional<size_t>> group(plan.issues.size());
    for (size_t i = 0; i < plan.issues.size(); ++i) {
        const PlanIssue& issue = plan.issues[i];
        if (issue.parent || !issue.milestone)
            continue;
        for (size_t m = 0; m < plan.milestones.size(); ++m)
            if (text::ascii_equal_nocase(plan.milestones[m].name, *issue.milestone)) {
                group[i] = m;
                break;
            }
    }
    const PreviewChildren children = roadmap_preview_children(plan, *order);
    for (size_t m = 0; m < plan.milestones.size(); ++m) {
        out += "\n\nMilestone: " + plan.milestones[m].name;
        if (plan.milestones[m].target_date)
            out += " (" + *plan.milestones[m].target_date + ")";
        // An unassigned root has an empty group, which equals no milestone index, so it is skipped
        // here and drawn by the loop after this one.
        for (size_t i : *order)
            if (!plan.issues[i].parent && group[i] == m)
                roadmap_preview_issue(out, plan, children, i);
    }
    bool unassigned = false;
    for (size_t i : *order)
        if (!plan.issues[i].parent && !group[i]) {
            if (!unassigned)
                out += "\n\nMilestone: (unassigned)";
            unassigned = true;
            roadmap_preview_issue(out, plan, children, i);
        }
    // Counts the entries of each `blocks` list, not the issues that have one: an issue that blocks
    // two others adds 2.
    size_t links = 0;
    for (const PlanIssue& issue : plan.issues)
        links += issue.blocks.size();
    out += "\n\nSummary: 1 project, " + std::to_string(plan.milestones.size()) + " milestones, "
        + std::to_string(plan.issues.size()) + " issues, " + std::to_string(links) + " blocks links";
    return out;
}

// Returns an error only up to the point where the project is settled. After that a failure is put
// into failed_step and failure of an otherwise normal result, so the caller must look at
// failed_step to tell a full run from a partial one. Nothing is rolled back.
Result<RoadmapApplied> roadmap_apply(LinearClient& client, const RoadmapPlan& plan, const LinearCancel& interrupt)
{
    // All checks on the plan come before the first request, so a bad reference or a cycle is
    // refused without anything being written.
    auto order = roadmap_plan_order(plan);
    if (!order)
        return std::unexpected(order.error());
    std::optional<std::string_view> wanted_team;
    if (plan.team)
        wanted_team = std::string_view(*plan.team);
    auto team = linear_team_resolve(client, wanted_team, interrupt);
    if (!team)
        return std::unexpected(team.error());
    // A listing that failed is no empty listing: taking it so would make a second project of a
    // name that exists, so nothing is written then.
    auto projects = linear_projects_list(client, interrupt);
    if (!projects)
        return std::unexpected(projects.error());
    RoadmapApplied applied;
    std::optional<LinearProject> project;
    // A given id decides alone: if it is not in the listing the run fails, and the plan's name is
    // not tried instead. Without an id, the first listed project with the same name, ignoring
    // ASCII case, is reused, and one is created only when there is none.
    if (plan.existing_project_id) {
        for (const LinearProject& listed : *projects)
            if (listed.id == *plan.existing_project_id) {
                project = listed;
                break;
            }
        if (!project)
            return std::unexpected(plan_failure("roadmap: existing project `" + *plan.existing_project_id + "` not found"));
    } else {
        const std::string_view name = plan_trim(plan.project);
        for (const LinearProject& listed : *projects)
            if (text::ascii_equal_nocase(listed.name, name)) {
                project = listed;
                break;
            }
        if (!project) {
            json::JsonWriter w;
            json::jsonw_begin_object(w);
            json::jsonw_key(w, "name");
            json::jsonw_string(w, name);
            json::jsonw_key(w, "teamIds");
            json::jsonw_begin_array(w);
            json::jsonw_string(w, team->id);
            json::jsonw_end_array(w);
            if (plan.project_description && !plan_trim(*plan.project_description).empty()) {
                json::jsonw_key(w, "description");
                json::jsonw_string(w, *plan.project_description);
            }
            json::jsonw_end_object(w);
            auto body = linear_graphql(client, PROJECT_MUTATION, {GraphqlVariable::json("input", w.buffer)}, interrupt, false);
            if (!body)
                return std::unexpected(body.error());
            auto made = roadmap_created(*body, "projectCreate", "project", "project");
            if (!made)
                return std::unexpected(made.error());
            project = linear_project_parse(*made);
            // A project just made starts with no milestones to match, so the plan's own are
            // created below.
            project->milestones.clear();
            applied.created = true;
        }
    }
    // Set before the milestones, so a partial result still says which project was used.
    applied.project_id = project->id;
    applied.project_name = project->name;
    applied.project_url = project->url;

    // Maps lower-case names to ids, first from the project and then from each milestone made
    // below, so the issue loop can look up both kinds alike. emplace keeps the first id when two
    // listed names differ only in case.
    std::unordered_map<std::string, std::string> milestone_ids;
    for (const LinearMilestone& milestone : project->milestones)
        milestone_ids.emplace(plan_lower(milestone.name), milestone.id);
    for (const PlanMilestone& milestone : plan.milestones) {
        const std::string lowered = plan_lower(plan_trim(milestone.name));
        // A milestone found in the project is reused as it is; the plan's description and date are
        // not sent for it.
        if (const auto found = milestone_ids.find(lowered); found != milestone_ids.end()) {
            applied.milestones.push_back({milestone.name, found->second});
            continue;
        }
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "projectId");
        json::jsonw_string(w, project->id);
        json::jsonw_key(w, "name");
        json::jsonw_string(w, plan_trim(milestone.name));
        if (milestone.description && !plan_trim(*milestone.description).empty()) {
            json::jsonw_key(w, "description");
            json::jsonw_string(w, *milestone.description);
        }
        if (milestone.target_date && !plan_trim(*milestone.target_date).empty()) {
            json::jsonw_key(w, "targetDate");
            json::jsonw_string(w, *milestone.target_date);
        }
        json::jsonw_end_object(w);
        auto body = linear_graphql(client, MILESTONE_MUTATION, {GraphqlVariable::json("input", w.buffer)}, interrupt, false);
        // A failed request and an answer without the milestone are folded into one result, so both
        // take the same partial exit. The view in `made` points into `body`, which lives until the
        // end of this turn of the loop.
        Result<std::string_view> made = body ? roadmap_created(*body, "projectMilestoneCreate", "projectMilestone", "milestone")
                                             : Result<std::string_view>(std::unexpected(body.error()));
        if (!made) {
            applied.failed_step = "milestone `" + milestone.name + "`";
            applied.failure = made.error().message();
            return applied;
        }
        const std::string id = linear_json_string(*made, "id").value_or("");
        milestone_ids.emplace(lowered, id);
        applied.milestones.push_back({milestone.name, id});
    }

    // Maps plan keys to the ids Linear gave, which parents and relations need; the readable
    // identifier such as ENG-123 is kept in the result instead.
    std::unordered_map<std::string, std::string> created;
    for (size_t index : *order) {
        const PlanIssue& issue = plan.issues[index];
        LinearIssueCreate create;
        create.priority = issue.priority;
        create.title = issue.title;
        create.description = issue.description;
        create.team = team->key;
        create.project_id = project->id;
        if (issue.milestone)
            if (const auto found = milestone_ids.find(plan_lower(plan_trim(*issue.milestone))); found != milestone_ids.end())
                create.milestone_id = found->second;
        // The creation order puts a parent before its sub-issues, so its id is already in the map
        // when the sub-issue is made.
        if (issue.parent)
            if (const auto found = created.find(*issue.parent); found != created.end())
                create.parent_id = found->second;
        auto made = linear_issue_create(client, create, interrupt);
        if (!made) {
            applied.failed_step = "issue `[" + issue.key + "] " + issue.title + "`";
            applied.failure = made.error().message();
            return applied;
        }
        // Recorded right after each success, so a later failure still reports the issues made
        // until then.
        created[issue.key] = made->id;
        applied.issues.push_back({issue.key, std::move(made->issue)});
    }

    // Relations wait until all issues exist, since each needs the ids of both ends. This pass
    // follows the plan's order, as the creation order no longer matters.
    for (const PlanIssue& issue : plan.issues) {
        const auto blocking = created.find(issue.key);
        if (blocking == created.end())
            continue;
        for (const std::string& key : issue.blocks) {
            const auto blocked = created.find(key);
            if (blocked == created.end())
                continue;
            auto relation = linear_relation_blocks_create(client, blocking->second, blocked->second, interrupt);
            if (!relation) {
                applied.failed_step = "relation `[" + issue.key + "] blocks [" + key + "]`";
                applied.failure = relation.error().message();
                return applied;
            }
            // Counted only after success, so on a failure at the third relation the result says 2.
            ++applied.relations;
        }
    }
    return applied;
}

// Renders full and partial results alike. Empty milestone and issue lists lose their headings, but
// the relation count is written even at 0, and the failure line comes last, below the items it
// says were kept.
std::string roadmap_applied_render(const RoadmapApplied& applied)
{
    std::string out = "project (" + std::string(applied.created ? "created" : "reused") + "): " + applied.project_name
        + " [" + applied.project_id + "]";
    if (!applied.project_url.empty())
        out += "\n  " + applied.project_url;
    if (!applied.milestones.empty()) {
        out += "\nmilestones (" + std::to_string(applied.milestones.size()) + "):";
        for (const AppliedMilestone& milestone : applied.milestones)
            out += "\n  - " + milestone.name + " [" + milestone.id + "]";
    }
    if (!applied.issues.empty()) {
        out += "\nissues (" + std::to_string(applied.issues.size()) + "):";
        for (const AppliedIssue& issue : applied.issues) {
            out += "\n  - [" + issue.key + "] " + issue.issue.identifier + " · " + issue.issue.state_name + " · "
                + issue.issue.title;
            if (!issue.issue.url.empty())
                out += " (" + issue.issue.url + ")";
        }
    }
    out += "\nblocks relations: " + std::to_string(applied.relations);
    if (applied.failed_step)
        out += "\npartial failure at " + *applied.failed_step + ": " + applied.failure
            + " (earlier items above were kept in Linear)";
    return out;
}

} // namespace quarnel::tools::linear
