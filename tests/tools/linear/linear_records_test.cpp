// The readers of Linear answers: slices of the raw text, records from partial answers, issue
// references and priority words.
#include <gtest/gtest.h>

#include "tools/linear/records.h"

namespace quarnel::tools::linear {
namespace {

// The field and item readers return slices of the input as written, so a string item keeps its
// quotes and `[1, 2]` keeps its inner space. Decoding of escapes happens in `linear_json_string`.
TEST(LinearJsonReaders, FieldItemsAndStrings)
{
    // The first of two equal keys wins.
    EXPECT_EQ(linear_json_field(R"({"a":1,"a":2})", "a"), "1");
    EXPECT_EQ(linear_json_field(R"( {"x":{"a":5},"b" : [1, 2] })", "b"), "[1, 2]");
    // Keys are looked up at the top level of an object; nested objects are skipped, and an array
    // at the top yields nothing.
    EXPECT_FALSE(linear_json_field(R"({"x":{"a":5}})", "a"));
    EXPECT_FALSE(linear_json_field(R"([{"a":1}])", "a"));
    EXPECT_EQ(linear_json_field(R"({"a\u0062":true})", "ab"), "true");

    EXPECT_EQ(linear_json_items(R"([12, {"k":"v"} ,"s"])"), (std::vector<std::string_view>{"12", R"({"k":"v"})", R"("s")"}));
    // Reading stops at the first malformed element and keeps the items before it, so the 2 after
    // the empty slot is lost too.
    EXPECT_EQ(linear_json_items("[1,,2]"), (std::vector<std::string_view>{"1"}));
    EXPECT_TRUE(linear_json_items(R"({"a":1})").empty());

    EXPECT_EQ(linear_json_string(R"({"t":"a\"b\u00e9"})", "t"), "a\"b\xC3\xA9");
    // Half of a surrogate pair has no UTF-8 form, so it becomes the replacement character U+FFFD
    // (EF BF BD), and the text after it is still read.
    EXPECT_EQ(linear_json_string(R"({"t":"\ud800x"})", "t"), "\xEF\xBF\xBDx");
    EXPECT_FALSE(linear_json_string(R"({"t":2})", "t"));
    EXPECT_FALSE(linear_json_string(R"({"t":null})", "t"));
    EXPECT_EQ(linear_json_trimmed(R"({"t":"  x  "})", "t"), "x");
    // Text that is blank after trimming counts as absent, which lets callers treat empty and
    // missing alike.
    EXPECT_FALSE(linear_json_trimmed(R"({"t":"   "})", "t"));
}

TEST(LinearRecords, IssueFromAFullAndAPartialNode)
{
    // Of the four relations, one survives in `blocks`: `Blocks` fails the case-sensitive type
    // check, `related` is another type, and the last has no identifier. Inverse relations name the
    // other issue under `issue` instead of `relatedIssue`, and fill `blocked_by`.
    const LinearIssue issue = linear_issue_parse(R"({"identifier":"ENG-1","title":"Fix it","url":"https://l/i/ENG-1",
        "priority":2.9,"updatedAt":"2025-01-02","state":{"name":"In Progress","type":"started"},
        "assignee":{"name":"Ann"},"project":{"name":"P"},"projectMilestone":{"name":"M1"},"parent":{"identifier":"ENG-0"},
        "relations":{"nodes":[{"type":"blocks","relatedIssue":{"identifier":"ENG-2"}},{"type":"Blocks","relatedIssue":{"identifier":"ENG-3"}},
                              {"type":"related","relatedIssue":{"identifier":"ENG-4"}},{"type":"blocks","relatedIssue":{}}]},
        "inverseRelations":{"nodes":[{"type":"blocks","issue":{"identifier":"ENG-9"}}]}})");
    EXPECT_EQ(issue.identifier, "ENG-1");
    EXPECT_EQ(issue.title, "Fix it");
    EXPECT_EQ(issue.state_name, "In Progress");
    EXPECT_EQ(issue.state_type, "started");
    // Fractions are cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(issue.priority, 2);
    EXPECT_EQ(issue.blocks, (std::vector<std::string>{"ENG-2"}));
    EXPECT_EQ(issue.blocked_by, (std::vector<std::string>{"ENG-9"}));
    EXPECT_EQ(issue.assignee, "Ann");
    EXPECT_EQ(issue.milestone, "M1");
    EXPECT_EQ(issue.parent, "ENG-0");

    // Null objects read like missing ones: the state texts fall back to empty and the assignee
    // stays unset. A quoted priority is not a number here and gives 0, unlike in a roadmap plan,
    // where strings are accepted.
    const LinearIssue partial = linear_issue_parse(R"({"identifier":"ENG-5","state":null,"assignee":null,"priority":"2"})");
    EXPECT_EQ(partial.state_name, "");
    EXPECT_EQ(partial.state_type, "");
    EXPECT_FALSE(partial.assignee);
    EXPECT_EQ(partial.priority, 0);
    // A value beyond the integer range is clamped; converting such a double directly would be
    // undefined behaviour in C++.
    EXPECT_EQ(linear_issue_parse(R"({"priority":1e300})").priority, INT64_MAX);
    // Cutting goes toward zero, so -3.7 gives -3 and not -4. The reader does not hold the value to
    // 0..4.
    EXPECT_EQ(linear_issue_parse(R"({"priority":-3.7})").priority, -3);
}

TEST(LinearRecords, DetailWorkspaceAndProject)
{
    // The issue fields and the detail fields come from the same node. The label whose name is the
    // number 3 is dropped, while the labels around it keep their order.
    const LinearIssueDetail detail = linear_issue_detail_parse(R"({"id":"uuid-1","identifier":"ENG-1","description":"d",
        "branchName":"ann/eng-1","team":{"id":"t1","key":"ENG"},"children":{"nodes":[{"identifier":"ENG-7"},{"identifier":"ENG-8"}]},
        "labels":{"nodes":[{"name":"bug"},{"name":3},{"name":"ui"}]},
        "comments":{"nodes":[{"body":"hi","createdAt":"c1","user":{"name":"Bo"}}]}})");
    EXPECT_EQ(detail.id, "uuid-1");
    EXPECT_EQ(detail.issue.identifier, "ENG-1");
    EXPECT_EQ(detail.branch_name, "ann/eng-1");
    EXPECT_EQ(detail.team_key, "ENG");
    ASSERT_EQ(detail.children.size(), 2u);
    EXPECT_EQ(detail.children[1].identifier, "ENG-8");
    EXPECT_EQ(detail.labels, (std::vector<std::string>{"bug", "ui"}));
    ASSERT_EQ(detail.comments.size(), 1u);
    EXPECT_EQ(detail.comments[0].author, "Bo");
    EXPECT_EQ(detail.comments[0].body, "hi");

    // No `organization` in the answer leaves its name empty instead of failing the parse.
    const LinearWorkspace workspace = linear_workspace_parse(
        R"({"viewer":{"id":"u","name":"Ann","email":"a@x"},"teams":{"nodes":[{"id":"t1","key":"ENG","name":"Engineering"}]}})");
    EXPECT_EQ(workspace.viewer_email, "a@x");
    EXPECT_EQ(workspace.organization_name, "");
    ASSERT_EQ(workspace.teams.size(), 1u);
    EXPECT_EQ(workspace.teams[0].name, "Engineering");

    // An empty target date counts as unset and a sort order of 2.5 is cut to 2. The second
    // milestone has no name but is still kept, so users of the list cannot count on a name.
    const LinearProject project = linear_project_parse(R"({"id":"p","name":"Road","state":"planned",
        "projectMilestones":{"nodes":[{"id":"m1","name":"A","targetDate":"","sortOrder":2.5},{"id":"m2","targetDate":"2025-06-30"}]}})");
    EXPECT_EQ(project.state, "planned");
    ASSERT_EQ(project.milestones.size(), 2u);
    EXPECT_FALSE(project.milestones[0].target_date);
    EXPECT_EQ(project.milestones[0].sort_order, 2);
    EXPECT_EQ(project.milestones[1].target_date, "2025-06-30");
}

TEST(LinearRecords, IssueReferences)
{
    // A reference is a letter, further letters or digits, a dash and then digits to the end, with
    // surrounding blanks trimmed. Letters are upper-cased but digits stay as written, so `A1b-07`
    // gives `A1B-07`. A trailing slug or fragment is accepted after a URL, whereas a bare
    // reference with `?x=1` is refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://linear.app/acme/issue/eng-42/fix-the-thing", "ENG-42"},
        {"eng-42", "ENG-42"},
        {"  ENG-42 \t", "ENG-42"},
        {"ENG-42?x=1", std::nullopt},
        {"https://linear.app/acme/issue/ENG-42#comment", "ENG-42"},
        {"ENG42", std::nullopt},
        {"-42", std::nullopt},
        {"ENG-", std::nullopt},
        {"4ENG-1", std::nullopt},
        {"EN G-1", std::nullopt},
        {"ENG-4a", std::nullopt},
        {"A1b-07", "A1B-07"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(linear_parse_issue_ref(text), want) << text;
}

TEST(LinearRecords, PriorityWords)
{
    // Words are matched whole and without regard to case, so `urgentish` fails. Numbers may have a
    // sign and leading zeros but must land in 0..4: `-0` gives 0, `0004` gives 4, and `5` and a
    // number too long for 64 bits give nothing.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
        {"High", 2}, {" 4 ", 4}, {"+3", 3}, {"5", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt},
        {"urgentish", std::nullopt}, {"none", 0}, {"MED", 3}, {"normal", 3}, {"-0", 0}, {"", std::nullopt},
        {"99999999999999999999999", std::nullopt}, {"0004", 4},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(linear_priority_parse(text), want) << text;
}

TEST(LinearRecords, IssueMatches)
{
    LinearIssue issue;
    issue.identifier = "ENG-12";
    issue.title = "Fix Login";
    // The issue's title and identifier are lower-cased but the search text is not, so the caller
    // must pass it in lower case; `Login` finds nothing in `Fix Login`. The match is on a part of
    // the text: `eng-1` is found in `ENG-12`, and an empty search matches.
    EXPECT_TRUE(linear_issue_matches("login", issue));
    EXPECT_TRUE(linear_issue_matches("eng-1", issue));
    EXPECT_TRUE(linear_issue_matches("", issue));
    EXPECT_FALSE(linear_issue_matches("Login", issue));
}

} // namespace
} // namespace quarnel::tools::linear
