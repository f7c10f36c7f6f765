// The model's `linear_issue` and `linear_search` through the tool dispatcher against a loopback
// Linear, and the text forms of issues and projects.
#include <gtest/gtest.h>

#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/linear/lists.h"
#include "tools/linear/tool_service.h"

namespace quarnel::tools::linear {
namespace {

using test::AnswerHost;
using test::HostAnswer;

// Runs the read-only Linear tools end to end: a tool name and JSON arguments go in through
// exec_tool_call, the client talks to a loopback host, and the text meant for the model is
// compared whole. The host's answers are listed in the order in which the tool sends its requests,
// so a change in that order breaks the tests. After the call, the recorded request bodies are
// parsed with Python to check the variables sent to Linear. The text tests need no host and call
// the formatting and filter functions directly.
HostAnswer tools_ok(std::string body) { return HostAnswer{200, "application/json", std::move(body), {}}; }

// The endpoint is copied into the lambda, which outlives this function. The context keeps only the
// URL, so the host must stay alive for as long as tools are run. The auth carries no default team.
ToolContext context_for(const AnswerHost& host)
{
    const std::string endpoint = host.url("/graphql");
    ToolContext context;
    context.linear = std::make_shared<LinearToolService>(linear_client_new(
        [endpoint] { return std::optional<LinearAuth>(LinearAuth{"lin_api_k", endpoint, std::nullopt}); }, {}));
    return context;
}

// The expression is pasted into the Python source and sees the parsed body as `d`. Sorted keys
// make the result independent of the order in which the client writes them, and print adds the
// line feed that the expected strings end in.
std::string python_reads(const std::string& body, const std::string& expression)
{
    const auto read = test::run_python("import json,sys\nd=json.load(sys.stdin)\nprint(json.dumps(" + expression + ",sort_keys=True))\n", body);
    EXPECT_EQ(read.exit_code, 0) << read.err << body;
    return read.out;
}

TEST(LinearTexts, IssueLineAndLists)
{
    // Without an assignee, priority or URL, those parts vanish together with their separators.
    LinearIssue bare;
    bare.identifier = "ENG-1";
    bare.state_name = "Todo";
    bare.title = "Fix";
    EXPECT_EQ(linear_issue_line(bare), "ENG-1 · Todo · Fix");
    LinearIssue full = bare;
    full.assignee = "ann";
    full.priority = 2;
    full.url = "https://l/ENG-1";
    EXPECT_EQ(linear_issue_line(full), "ENG-1 · Todo · Fix · @ann · High\n  https://l/ENG-1");
    // Priority 2 reads High, but 7 has no word and is left out instead of being shown as a number.
    full.priority = 7;
    EXPECT_EQ(linear_issue_line(full), "ENG-1 · Todo · Fix · @ann\n  https://l/ENG-1");
    EXPECT_EQ(linear_issue_list_text({}, "none here"), "none here");
    EXPECT_EQ(linear_issue_list_text({bare, bare}, "x"), "ENG-1 · Todo · Fix\nENG-1 · Todo · Fix");

    // Only the milestones' names are shown. The second project below has no URL and no milestones,
    // so it gives a single line without the milestones part.
    LinearProject project{"p", "Road", "", "planned", "https://l/p", {{"m1", "Alpha", "", {}, 0}, {"m2", "Beta", "", {}, 1}}};
    EXPECT_EQ(linear_project_list_text({}), "no projects found");
    EXPECT_EQ(linear_project_list_text({project, LinearProject{"q", "Bare", "", "started", "", {}}}),
              "Road [planned] · milestones: Alpha, Beta\n  https://l/p\nBare [started]");
}

TEST(LinearTexts, WordsFilter)
{
    LinearIssue a, b, c;
    a.identifier = "ENG-1";
    a.title = "Fix Login page";
    b.identifier = "LOGIN-2";
    b.title = "Other";
    c.identifier = "ENG-3";
    c.title = "Nothing";
    // ENG-1 is kept for its title and LOGIN-2 for its identifier, where the letter case differs
    // from the query. An empty query keeps every issue.
    const auto kept = linear_issues_filter_words({a, b, c}, "Login");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].identifier, "LOGIN-2");
    EXPECT_EQ(linear_issues_filter_words({a, b, c}, "").size(), 3u);
}

TEST(LinearTools, IssueIsRenderedInFull)
{
    // The first answer fills the fields the text can show, and the second gives only an identifier
    // and a title. One comment's date is just "short", to test a value with fewer than the ten
    // characters of a day.
    AnswerHost host(std::vector<HostAnswer>{tools_ok(R"({"data":{"issue":{"id":"u","identifier":"ENG-4","title":"Fix login",
        "description":"  Steps here.  ","url":"https://l/ENG-4","branchName":"ann/eng-4","priority":1,
        "state":{"name":"In Progress","type":"started"},"assignee":{"name":"Ann"},"team":{"id":"t","key":"ENG"},
        "project":{"name":"Road"},"projectMilestone":{"name":"M1"},"parent":{"identifier":"ENG-1"},
        "children":{"nodes":[{"identifier":"ENG-5","title":"Part","state":{"name":"Todo"}}]},
        "relations":{"nodes":[{"type":"blocks","relatedIssue":{"identifier":"ENG-6"}}]},
        "inverseRelations":{"nodes":[{"type":"blocks","issue":{"identifier":"ENG-2"}}]},
        "labels":{"nodes":[{"name":"bug"},{"name":"ui"}]},
        "comments":{"nodes":[{"body":" Looks good \n","createdAt":"2025-03-04T10:00:00Z","user":{"name":"Bo"}},
                             {"body":"x","createdAt":"short","user":{"name":"Cy"}}]}}}})"),
                                            tools_ok(R"({"data":{"issue":{"identifier":"ENG-9","title":"T"}}})")});
    ToolContext context = context_for(host);
    // An issue's web address is accepted as the id: the identifier is cut out of it and put in
    // upper case, so eng-4 is sent as ENG-4.
    const ToolOutcome outcome = exec_tool_call(context, "linear_issue", R"({"id":"https://linear.app/a/issue/eng-4/x"})");
    // The two relations have the same type, "blocks", and only the list they come from sets the
    // direction: `relations` gives "blocks: ENG-6", `inverseRelations` gives "blocked by: ENG-2".
    // Priority 1 reads Urgent, dates are cut to the day, and the description and comments are
    // trimmed.
    EXPECT_EQ(outcome.text, "ENG-4 · Fix login\nIn Progress · @Ann · Urgent · project Road · milestone M1 · parent ENG-1"
                            " · labels: bug, ui\nblocks: ENG-6\nblocked by: ENG-2\nhttps://l/ENG-4\nbranch: ann/eng-4"
                            "\n\nSteps here.\n\nSub-issues (1):\n- ENG-5 · Todo · Part"
                            "\n\nComments (2):\n— Bo (2025-03-04): Looks good\n— Cy (short): x");
    // With no state or other details, the line under the title stays empty, hence three line feeds
    // before the placeholder.
    EXPECT_EQ(exec_tool_call(context, "linear_issue", R"({"id":"ENG-9"})").text, "ENG-9 · T\n\n\n(no description)");
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(python_reads(seen[0].body, "d['variables']"), "{\"id\": \"ENG-4\"}\n");
}

TEST(LinearTools, IssueFailureIsTheClientsLine)
{
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{401, "application/json", "{}", {}}});
    ToolContext context = context_for(host);
    const ToolOutcome outcome = exec_tool_call(context, "linear_issue", R"({"id":"ENG-1"})");
    EXPECT_TRUE(outcome.text.starts_with("linear: HTTP 401: the API key was refused")) << outcome.text;
    // The failure line must not carry the API key given in context_for.
    EXPECT_EQ(outcome.text.find("lin_api_k"), std::string::npos);
}

TEST(LinearTools, SearchOfATeamFiltersItsOpenIssues)
{
    // The first answer turns the team key into its id t1, and the second lists that team's issues.
    AnswerHost host(std::vector<HostAnswer>{
        tools_ok(R"({"data":{"viewer":{"id":"v"},"organization":{"name":"Acme"},"teams":{"nodes":[{"id":"t1","key":"ENG","name":"Eng"}]}}})"),
        tools_ok(R"({"data":{"issues":{"nodes":[{"identifier":"ENG-1","title":"Login bug","state":{"name":"Todo","type":"unstarted"}},
            {"identifier":"ENG-2","title":"Other","state":{"name":"Todo","type":"unstarted"}},
            {"identifier":"ENG-3","title":"Login done","state":{"name":"Done","type":"completed"}}]}}})")});
    ToolContext context = context_for(host);
    // The query is trimmed and matched without regard to case. ENG-2 drops out for its title.
    // ENG-3 does contain the word but is completed, so it is dropped here although the request
    // already asked for open issues only.
    EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"team":"eng","query":" LOGIN "})").text,
              "ENG-1 · Todo · Login bug");
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The filter names the team and the closed state types but not the words, which are matched on
    // the issues that come back.
    EXPECT_EQ(python_reads(seen[1].body, "d['variables']['filter']"),
              "{\"state\": {\"type\": {\"nin\": [\"completed\", \"canceled\"]}}, \"team\": {\"id\": {\"eq\": \"t1\"}}}\n");
}

TEST(LinearTools, SearchOfMineAndOfAProject)
{
    {
        // The viewer's id v7 becomes the assignee filter. The only issue returned is completed, so
        // the list ends up empty and the text is the one for no issues.
        AnswerHost host(std::vector<HostAnswer>{tools_ok(R"({"data":{"viewer":{"id":"v7"},"teams":{"nodes":[]}}})"),
                                                tools_ok(R"({"data":{"issues":{"nodes":[{"identifier":"ENG-3","state":{"type":"completed"}}]}}})")});
        ToolContext context = context_for(host);
        EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"mine":true})").text, "no open issues are assigned to you");
        EXPECT_EQ(python_reads(host.requests().at(1).body, "d['variables']['filter']['assignee']"),
                  "{\"id\": {\"eq\": \"v7\"}}\n");
    }
    AnswerHost host(std::vector<HostAnswer>{tools_ok(R"({"data":{"projects":{"nodes":[{"id":"p1","name":"Road"}]}}})"),
                                            tools_ok(R"({"data":{"issues":{"nodes":[]}}})")});
    ToolContext context = context_for(host);
    // ROAD finds the project Road whatever the case, and its id p1 goes into the filter. A name
    // that matches no project is reported as such, not as an empty list.
    EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"project":"ROAD"})").text, "no open issues in that project");
    EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"project":"Nope"})").text, "linear: no project `Nope`");
    EXPECT_EQ(python_reads(host.requests().at(1).body, "d['variables']['filter']['project']"), "{\"id\": {\"eq\": \"p1\"}}\n");
}

TEST(LinearTools, WordSearchFallsBackOnceWhenDeprecated)
{
    {
        AnswerHost host(std::vector<HostAnswer>{
            tools_ok(R"({"errors":[{"message":"Field issueSearch is deprecated"}]})"),
            tools_ok(R"({"data":{"searchIssues":{"nodes":[{"identifier":"ENG-8","title":"Hit","state":{"name":"Done","type":"completed"}}]}}})")});
        ToolContext context = context_for(host);
        // A deprecation error for issueSearch makes the client ask again through searchIssues,
        // whose variable is `term` instead of `query`. A search by words alone keeps completed
        // issues, so the Done one is listed.
        EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"query":"hit"})").text, "ENG-8 · Done · Hit");
        const auto& seen = host.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(python_reads(seen[0].body, "d['variables']"), "{\"query\": \"hit\"}\n");
        EXPECT_EQ(python_reads(seen[1].body, "d['variables']"), "{\"term\": \"hit\"}\n");
    }
    // Any other error is passed on at once, without a second request.
    AnswerHost host(std::vector<HostAnswer>{tools_ok(R"({"errors":[{"message":"boom"}]})")});
    ToolContext context = context_for(host);
    EXPECT_EQ(exec_tool_call(context, "linear_search", R"({"query":"hit"})").text, "linear: boom");
    EXPECT_EQ(host.requests().size(), 1u);
}

} // namespace
} // namespace quarnel::tools::linear
