// tools/linear/records.cpp: the readers of Linear answers and the reference and priority words.
#include "tools/linear/records.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/path.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::tools::linear {

namespace {

// The pages asked for hold at most 50 elements; anything far beyond is not a Linear answer.
constexpr size_t RECORD_ITEMS_BOUND = 100000;

// A missing or non-string member becomes empty text, so this suits fields where absent and empty
// need not be told apart; record_nested_optional keeps the difference.
std::string record_text(std::string_view object, std::string_view key)
{
    return linear_json_string(object, key).value_or(std::string());
}

// A member one level down, such as "state" → "name".
std::string record_nested_text(std::string_view object, std::string_view outer, std::string_view key)
{
    const std::optional<std::string_view> inner = linear_json_field(object, outer);
    return inner ? record_text(*inner, key) : std::string();
}

// Gives no value where record_nested_text would give empty text, so an unassigned issue differs
// from one whose assignee has an empty name.
std::optional<std::string> record_nested_optional(std::string_view object, std::string_view outer, std::string_view key)
{
    const std::optional<std::string_view> inner = linear_json_field(object, outer);
    return inner ? linear_json_string(*inner, key) : std::nullopt;
}

// The elements of outer → "nodes".
std::vector<std::string_view> record_nodes(std::string_view object, std::string_view outer)
{
    const std::optional<std::string_view> inner = linear_json_field(object, outer);
    if (!inner)
        return {};
    const std::optional<std::string_view> nodes = linear_json_field(*inner, "nodes");
    return nodes ? linear_json_items(*nodes) : std::vector<std::string_view>{};
}

int64_t record_number(std::string_view object, std::string_view key)
{
    const std::optional<std::string_view> raw = linear_json_field(object, key);
    if (!raw)
        return 0;
    json::JsonReader reader(*raw);
    // Looks at the first character before reading, so a null or a quoted number gives 0; for a
    // priority that is the same as `none`.
    const int first = reader.peek();
    if (first != '-' && (first < '0' || first > '9'))
        return 0;
    auto value = json::json_read_f64(reader);
    if (!value || std::isnan(*value))
        return 0;
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double whole = std::trunc(*value);
    // The limits are tested as doubles because casting a double outside the range of int64_t is
    // undefined. This literal rounds up to 2^63, the first value that doesn't fit, so `>=` is
    // needed.
    if (whole >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (whole <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// The identifiers of the "blocks" relations under `outer`, read from each node's `side`.
std::vector<std::string> record_blocking(std::string_view object, std::string_view outer, std::string_view side)
{
    std::vector<std::string> out;
    for (std::string_view node : record_nodes(object, outer)) {
        // Other relation types are passed over. In `relations` the far side is the issue being
        // blocked, in `inverseRelations` it is the blocker, so the caller must pair `outer` with
        // the right `side`.
        if (linear_json_string(node, "type") != "blocks")
            continue;
        if (std::optional<std::string> id = record_nested_optional(node, side, "identifier"))
            out.push_back(std::move(*id));
    }
    return out;
}

} // namespace

std::optional<std::string_view> linear_json_field(std::string_view text, std::string_view key)
{
    // The view is raw JSON, with a string's quotes and escapes still in it; linear_json_string is
    // the decoding counterpart.
    return json::json_raw_at_path(text, {key});
}

// Cuts an array into views of its elements without decoding them. Text that is no array gives an
// empty list, and a malformed spot ends the walk with the elements found so far. For `[1, 22]` it
// takes `1` at 1, steps over the comma to 4, takes `22` and stops at the bracket at 6.
std::vector<std::string_view> linear_json_items(std::string_view text)
{
    std::vector<std::string_view> items;
    auto white = [&text](size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        return at;
    };
    size_t at = white(0);
    if (at >= text.size() || text[at] != '[')
        return items;
    at = white(at + 1);
    while (at < text.size() && items.size() < RECORD_ITEMS_BOUND) {
        // A comma is stepped over just after an element, so `[,1]` gives nothing and `[1,,2]`
        // gives `1`: the extra comma meets the separator test below.
        if (text[at] == ',' && !items.empty())
            at = white(at + 1);
        if (at >= text.size() || text[at] == ']')
            break;
        // The skipper checks tokens, not structure: a stray separator is no value here.
        if (std::string_view(",:}").find(text[at]) != std::string_view::npos)
            break;
        // The reader starts at the element, so its position afterwards is the element's length and
        // must be added to `at` to go on.
        json::JsonReader reader(text.substr(at));
        if (!json::json_skip_value(reader))
            break;
        items.push_back(text.substr(at, reader.position()));
        at = white(at + reader.position());
    }
    return items;
}

std::optional<std::string> linear_json_string(std::string_view text, std::string_view key)
{
    const std::optional<std::string_view> raw = linear_json_field(text, key);
    // The opening quote is required, so null, numbers and objects count as no string.
    if (!raw || raw->empty() || raw->front() != '"')
        return std::nullopt;
    json::JsonReader reader(*raw);
    auto token = json::json_read_string_fast(reader);
    if (!token)
        return std::nullopt;
    std::string decoded;
    if (!json::json_unescape_into(token->bytes, decoded))
        return std::nullopt;
    // Tested after unescaping, on the bytes callers will see; bad sequences are replaced rather
    // than the whole value being refused.
    if (!text::utf8_is_valid(decoded))
        return text::utf8_lossy(decoded);
    return decoded;
}

std::optional<std::string> linear_json_trimmed(std::string_view text, std::string_view key)
{
    const std::optional<std::string> value = linear_json_string(text, key);
    if (!value)
        return std::nullopt;
    const std::string_view kept = text::trim_unicode_white_space(*value);
    if (kept.empty())
        return std::nullopt;
    return std::string(kept);
}

// Serves the full issue, list rows and children alike: members the query didn't ask for come out
// empty, absent or 0.
LinearIssue linear_issue_parse(std::string_view node)
{
    LinearIssue issue;
    issue.identifier = record_text(node, "identifier");
    issue.title = record_text(node, "title");
    issue.url = record_text(node, "url");
    issue.state_name = record_nested_text(node, "state", "name");
    issue.state_type = record_nested_text(node, "state", "type");
    issue.updated_at = record_text(node, "updatedAt");
    issue.blocks = record_blocking(node, "relations", "relatedIssue");
    issue.blocked_by = record_blocking(node, "inverseRelations", "issue");
    issue.assignee = record_nested_optional(node, "assignee", "name");
    issue.project = record_nested_optional(node, "project", "name");
    issue.milestone = record_nested_optional(node, "projectMilestone", "name");
    issue.parent = record_nested_optional(node, "parent", "identifier");
    issue.priority = record_number(node, "priority");
    return issue;
}

LinearComment linear_comment_parse(std::string_view node)
{
    // Filled by position, so the order of author, body and time must follow the members of
    // LinearComment. A comment without a user is kept with an empty author.
    return {record_nested_text(node, "user", "name"), record_text(node, "body"), record_text(node, "createdAt")};
}

LinearIssueDetail linear_issue_detail_parse(std::string_view node)
{
    LinearIssueDetail detail;
    detail.id = record_text(node, "id");
    detail.issue = linear_issue_parse(node);
    detail.description = record_text(node, "description");
    detail.branch_name = record_text(node, "branchName");
    detail.team_id = record_nested_text(node, "team", "id");
    detail.team_key = record_nested_text(node, "team", "key");
    for (std::string_view child : record_nodes(node, "children"))
        detail.children.push_back(linear_issue_parse(child));
    detail.blocks = detail.issue.blocks;
    detail.blocked_by = detail.issue.blocked_by;
    // A label without a name is left out rather than kept as empty text.
    for (std::string_view label : record_nodes(node, "labels"))
        if (std::optional<std::string> name = linear_json_string(label, "name"))
            detail.labels.push_back(std::move(*name));
    for (std::string_view comment : record_nodes(node, "comments"))
        detail.comments.push_back(linear_comment_parse(comment));
    detail.project = detail.issue.project;
    detail.milestone = detail.issue.milestone;
    detail.parent = detail.issue.parent;
    return detail;
}

LinearWorkflowState linear_state_parse(std::string_view node)
{
    return {record_text(node, "id"), record_text(node, "name"), record_text(node, "type")};
}

LinearTeam linear_team_parse(std::string_view node)
{
    return {record_text(node, "id"), record_text(node, "key"), record_text(node, "name")};
}

LinearWorkspace linear_workspace_parse(std::string_view data)
{
    LinearWorkspace workspace;
    workspace.viewer_id = record_nested_text(data, "viewer", "id");
    workspace.viewer_name = record_nested_text(data, "viewer", "name");
    workspace.viewer_email = record_nested_text(data, "viewer", "email");
    workspace.organization_name = record_nested_text(data, "organization", "name");
    for (std::string_view team : record_nodes(data, "teams"))
        workspace.teams.push_back(linear_team_parse(team));
    return workspace;
}

LinearMilestone linear_milestone_parse(std::string_view node)
{
    LinearMilestone milestone;
    milestone.id = record_text(node, "id");
    milestone.name = record_text(node, "name");
    milestone.description = record_text(node, "description");
    milestone.target_date = linear_json_string(node, "targetDate");
    // Empty text is turned into absent, so a date that is present has some text in it; its form is
    // not checked.
    if (milestone.target_date && milestone.target_date->empty())
        milestone.target_date.reset();
    // A fraction in the sort order is cut by record_number: 1.5 becomes 1.
    milestone.sort_order = record_number(node, "sortOrder");
    return milestone;
}

LinearProject linear_project_parse(std::string_view node)
{
    LinearProject project;
    project.id = record_text(node, "id");
    project.name = record_text(node, "name");
    project.description = record_text(node, "description");
    project.state = record_text(node, "state");
    project.url = record_text(node, "url");
    for (std::string_view milestone : record_nodes(node, "projectMilestones"))
        project.milestones.push_back(linear_milestone_parse(milestone));
    return project;
}

std::optional<std::string> linear_parse_issue_ref(std::string_view text)
{
    std::string_view ref = text::trim_unicode_white_space(text);
    // A link is cut down to the part after `/issue/` up to the next `/`, `?` or `#`:
    // `/issue/eng-42/fix-login` leaves `eng-42`. With no such mark find_first_of gives npos, the
    // largest size_t, so `min` keeps the rest whole.
    if (const size_t at = ref.find("/issue/"); at != std::string_view::npos) {
        ref = ref.substr(at + 7);
        ref = ref.substr(0, std::min(ref.size(), ref.find_first_of("#/?")));
    }
    // Splits at the first dash, so the digit test below rejects text with more of them, such as a
    // UUID.
    const size_t dash = ref.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = ref.substr(0, dash);
    const std::string_view number = ref.substr(dash + 1);
    // The key must start with a letter, which turns away text such as `2024-10`; `E2E-5` passes.
    if (key.empty() || !text::is_ascii_letter(key.front()) || number.empty())
        return std::nullopt;
    for (char c : key)
        if (!text::is_ascii_alnum(c))
            return std::nullopt;
    for (char c : number)
        if (!text::is_ascii_digit(c))
            return std::nullopt;
    // The key is upper-cased and the number kept as written: `eng-42` gives `ENG-42`, and leading
    // zeros stay.
    return text::ascii_upper(key) + "-" + std::string(number);
}

std::optional<int64_t> linear_priority_parse(std::string_view text)
{
    const std::string word = text::ascii_lower(text::trim_unicode_white_space(text));
    if (word.empty())
        return std::nullopt;
    static constexpr auto each_words_text = [](auto& row, auto&& text) { text(row.first); };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, int64_t>>(
                {{"none", 0}, {"urgent", 1}, {"high", 2}, {"medium", 3}, {"med", 3}, {"normal", 3}, {"low", 4}});
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    // Words are tried before numbers, and `med`, `medium` and `normal` share the value 3. The
    // input was lower-cased above, so a name added to the table must be lower case to be found.
    for (const auto& [name, value] : WORDS)
        if (word == name)
            return value;
    std::string_view digits = word;
    // One sign is allowed: `+3` gives 3, and a sign alone is refused just below. `word` is not
    // empty here, so front() is valid.
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The cap also keeps a long number from overflowing: `12` goes to 1, then 12 is cut to 5,
        // and it stays at 5 whatever digits follow; `03` still gives 3.
        value = std::min<int64_t>(value * 10 + (c - '0'), 5); // anything past 4 is out of range alike
    }
    // `-0` passes as 0, while `-1` is refused.
    if (word.front() == '-' && value != 0)
        return std::nullopt;
    if (value > 4)
        return std::nullopt;
    return value;
}

bool linear_issue_matches(std::string_view needle, const LinearIssue& issue)
{
    // The needle must come already lower-cased, as just the issue's text is lowered here; an ASCII
    // capital in it would find nothing. An empty needle matches.
    return text::ascii_lower(issue.title).find(needle) != std::string::npos
        || text::ascii_lower(issue.identifier).find(needle) != std::string::npos;
}

} // namespace quarnel::tools::linear
