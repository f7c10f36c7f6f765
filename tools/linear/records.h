// tools/linear/records.h: the Linear records and their readers over slices of an answer text (no
// tree of values), the issue reference and the priority word; pure functions, any thread.
// Readers never fail: a missing or mistyped field leaves its member empty, none or zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::linear {

// Priorities on Linear's scale: 0 none, 1 urgent, 2 high, 3 medium, 4 low.
struct LinearIssue {
    std::string identifier, title, url, state_name, state_type, updated_at;
    std::vector<std::string> blocks;     // the issues this one blocks
    std::vector<std::string> blocked_by; // the issues that block this one
    std::optional<std::string> assignee, project, milestone, parent;
    int64_t priority = 0;
};

struct LinearComment {
    std::string author, body, created_at;
};

struct LinearIssueDetail {
    std::string id;
    LinearIssue issue;
    std::string description, branch_name, team_id, team_key;
    std::vector<LinearIssue> children;
    std::vector<std::string> blocks, blocked_by, labels;
    std::vector<LinearComment> comments;
    std::optional<std::string> project, milestone, parent;
};

struct LinearWorkflowState {
    std::string id, name, type;
};

struct LinearTeam {
    std::string id, key, name;
};

struct LinearWorkspace {
    std::string viewer_id, viewer_name, viewer_email, organization_name;
    std::vector<LinearTeam> teams;
};

struct LinearMilestone {
    std::string id, name, description;
    std::optional<std::string> target_date;
    int64_t sort_order = 0;
};

struct LinearProject {
    std::string id, name, description, state, url;
    std::vector<LinearMilestone> milestones;
};

// The raw value of the first top-level key of an object; none for anything else.
std::optional<std::string_view> linear_json_field(std::string_view text, std::string_view key);
// The raw elements of an array, in order; an element that cannot be read ends the list.
std::vector<std::string_view> linear_json_items(std::string_view text);
// The decoded string of a top-level key (invalid UTF-8 as U+FFFD); none when it is no string.
std::optional<std::string> linear_json_string(std::string_view text, std::string_view key);
// The same, trimmed of Unicode white space; none when blank.
std::optional<std::string> linear_json_trimmed(std::string_view text, std::string_view key);

LinearIssue linear_issue_parse(std::string_view node);
LinearIssueDetail linear_issue_detail_parse(std::string_view node);
LinearComment linear_comment_parse(std::string_view node);
LinearWorkflowState linear_state_parse(std::string_view node);
LinearTeam linear_team_parse(std::string_view node);
LinearWorkspace linear_workspace_parse(std::string_view data);
LinearProject linear_project_parse(std::string_view node);
LinearMilestone linear_milestone_parse(std::string_view node);

// A Linear address or a typed identifier as KEY-123 (key in upper case); none when it is neither.
std::optional<std::string> linear_parse_issue_ref(std::string_view text);
// A priority word or number from 0 to 4; none otherwise.
std::optional<int64_t> linear_priority_parse(std::string_view text);
// The title, else the identifier, in ASCII lower case contains the (lower-cased) needle.
bool linear_issue_matches(std::string_view needle, const LinearIssue& issue);

} // namespace quarnel::tools::linear
