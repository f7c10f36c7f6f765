// The model's Linear write tools (linear_create, linear_update, linear_comment, linear_roadmap)
// through the tool dispatcher against a loopback Linear with scripted answers.
#include <gtest/gtest.h>

#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/linear/roadmap.h"
#include "tools/linear/tool_service.h"

namespace quarnel::tools::linear {
namespace {

using test::AnswerHost;
using test::HostAnswer;

// Drives the tools that change Linear through exec_tool_call, with a loopback host that gives
// scripted answers in the order of the requests. A write first looks up the ids it needs, such as
// those of the issue, team, state or user, and then sends the mutation, so most tests script the
// lookups ahead of it. The shared answers below stand for those lookups and for a successful
// update. Each test compares the text or error given to the model, and many also read the recorded
// bodies to see exactly which input was sent.
HostAnswer write_ok(std::string body) { return HostAnswer{200, "application/json", std::move(body), {}}; }

// Supplies the ids behind two words in the arguments: team "eng" becomes t1 and assignee "ME"
// becomes me-1.
const std::string WRITE_WORKSPACE =
    R"({"data":{"viewer":{"id":"me-1","name":"Ann"},"organization":{"name":"Acme"},"teams":{"nodes":[{"id":"t1","key":"ENG","name":"Eng"}]}}})";
const std::string ISSUE_1 =
    R"({"data":{"issue":{"id":"u1","identifier":"ENG-1","title":"One","team":{"id":"t1","key":"ENG"},"state":{"name":"Todo","type":"unstarted"}}}})";
const std::string ISSUE_2 =
    R"({"data":{"issue":{"id":"u2","identifier":"ENG-2","title":"Two","team":{"id":"t1","key":"ENG"},"state":{"name":"Todo","type":"unstarted"}}}})";
// The state is Done whatever the request changed, so a text such as "updated ENG-1 · Done · One"
// comes from this answer and not from the arguments.
const std::string WRITE_UPDATED =
    R"({"data":{"issueUpdate":{"success":true,"issue":{"id":"u1","identifier":"ENG-1","title":"One","state":{"name":"Done","type":"completed"}}}}})";

// The lambda holds its own copy of the endpoint because the client calls it after this function
// has returned.
ToolContext write_context(const AnswerHost& host)
{
    const std::string endpoint = host.url("/graphql");
    ToolContext context;
    context.linear = std::make_shared<LinearToolService>(linear_client_new(
        [endpoint] { return std::optional<LinearAuth>(LinearAuth{"lin_api_k", endpoint, std::nullopt}); }, {}));
    return context;
}

// A Python expression over the request bodies `bs` (parsed), printed as JSON.
std::string bodies_read(AnswerHost& host, const std::string& expression)
{
    // Each body takes one line and Python splits on lines, so this works only while the client
    // sends JSON without raw line feeds. The keys are not sorted here: the expected strings follow
    // the order in which the client wrote them.
    std::string lines;
    for (const auto& request : host.requests())
        lines += request.body + "\n";
    const auto read = test::run_python(
        "import json,sys\nbs=[json.loads(l) for l in sys.stdin.read().splitlines() if l]\nprint(json.dumps(" + expression
            + "))\n",
        lines);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(LinearWriteTools, CreateReadsThePriorityWordAndRefusesAnUnknownOne)
{
    AnswerHost host(std::vector<HostAnswer>{
        write_ok(WRITE_WORKSPACE),
        write_ok(R"({"data":{"issueCreate":{"success":true,"issue":{"id":"u9","identifier":"ENG-9","title":"Fix","state":{"name":"Backlog","type":"backlog"},"priority":1}}}})")});
    ToolContext context = write_context(host);
    // The error names the refused word and lists the accepted ones, so the model can correct its
    // call.
    const ToolOutcome refused = exec_tool_call(context, "linear_create", R"({"title":"Fix","priority":"asap"})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "linear_create: priority `asap` is none of urgent, high, medium, low, none (or 0-4)");
    // The title is trimmed, Urgent becomes 1 whatever its case, and team eng becomes t1. The
    // description is only spaces and is left out of the input instead of being sent empty.
    const ToolOutcome created =
        exec_tool_call(context, "linear_create", R"({"title":"  Fix ","priority":"Urgent","description":"  ","team":"eng"})");
    EXPECT_FALSE(created.is_error) << created.text;
    EXPECT_EQ(created.text, "created ENG-9 · Backlog · Fix · Urgent");
    EXPECT_EQ(bodies_read(host, "[b['variables']['input'] for b in bs if 'issueCreate' in b['query']]"),
              R"([{"teamId": "t1", "title": "Fix", "priority": 1}])"
              "\n");
}

TEST(LinearWriteTools, CreateThatLinearRefusesIsAnError)
{
    // Linear answers HTTP 200 here, and only `success` being false marks the refusal. The tool
    // must turn that into an error.
    AnswerHost host(std::vector<HostAnswer>{write_ok(WRITE_WORKSPACE), write_ok(R"({"data":{"issueCreate":{"success":false,"issue":null}}})")});
    ToolContext context = write_context(host);
    const ToolOutcome refused = exec_tool_call(context, "linear_create", R"({"title":"Fix"})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "linear: the issue was not created");
}

TEST(LinearWriteTools, UpdateFieldsAndTheBlocksLink)
{
    {
        AnswerHost host(std::vector<HostAnswer>{write_ok(ISSUE_1)});
        ToolContext context = write_context(host);
        // The priority is the JSON number 2 and not a string, and does not count as a change. The
        // call is refused before anything is sent, although an answer stands ready.
        const ToolOutcome nothing = exec_tool_call(context, "linear_update", R"({"id":"ENG-1","priority":2})");
        EXPECT_TRUE(nothing.is_error);
        EXPECT_EQ(nothing.text, "linear_update: nothing to change: name a state, assignee, priority, title, description, "
                                "project, milestone, parent or blocks");
        EXPECT_TRUE(host.requests().empty());
    }
    {
        // A link alone needs no issueUpdate: both issues are looked up for their ids, then the
        // relation is created. It runs from u1 to u2, so issueId is the blocking issue.
        AnswerHost host(std::vector<HostAnswer>{write_ok(ISSUE_1), write_ok(ISSUE_2),
                                                write_ok(R"({"data":{"issueRelationCreate":{"success":true,"issueRelation":{"id":"r1"}}}})")});
        ToolContext context = write_context(host);
        const ToolOutcome linked = exec_tool_call(context, "linear_update", R"({"id":"ENG-1","blocks":" ENG-2 "})");
        EXPECT_EQ(linked.text, "linked ENG-1 blocks ENG-2");
        EXPECT_EQ(bodies_read(host, "bs[2]['variables']['input']"),
                  R"({"issueId": "u1", "relatedIssueId": "u2", "type": "blocks"})"
                  "\n");
    }
    {
        // The update is made; the failed link is the whole answer.
        AnswerHost host(std::vector<HostAnswer>{
            write_ok(ISSUE_1),
            write_ok(R"({"data":{"team":{"states":{"nodes":[{"id":"s1","name":"completed","type":"started"},{"id":"s2","name":"Done","type":"completed"}]}}}})"),
            write_ok(WRITE_UPDATED), write_ok(ISSUE_1), write_ok(R"({"data":{"issue":null}})")});
        ToolContext context = write_context(host);
        // The call takes five requests: ENG-1 for its team, the team's states, the update, then
        // ENG-1 again and ENG-404 for the link. The last answer holds a null issue, which gives
        // the error below.
        const ToolOutcome failed =
            exec_tool_call(context, "linear_update", R"({"id":"ENG-1","state":"COMPLETED","blocks":"ENG-404"})");
        EXPECT_TRUE(failed.is_error);
        EXPECT_EQ(failed.text, "linear: no issue `ENG-404`");
        // A name outranks a type: the state named "completed" is chosen.
        EXPECT_EQ(bodies_read(host, "bs[2]['variables']"), R"({"id": "ENG-1", "input": {"stateId": "s1"}})"
                                                          "\n");
    }
}

TEST(LinearWriteTools, AssigneeLookUpsAndTheUsersCache)
{
    // "sam" fits both people, p1 by name and p2 by email without regard to case, so it is
    // ambiguous. "kim" fits only p2.
    const std::string users =
        R"({"data":{"users":{"nodes":[{"id":"p1","name":"Sam","email":"sam@x"},{"id":"p2","name":"Kim","email":"SAM"}]}}})";
    // By call: sam takes the issue and the users; None takes the issue alone, as the users are now
    // cached; kim takes the issue and the update; ME takes the issue, the workspace and the
    // update.
    AnswerHost host(std::vector<HostAnswer>{write_ok(ISSUE_1), write_ok(users), write_ok(ISSUE_1), write_ok(ISSUE_1), write_ok(WRITE_UPDATED), write_ok(ISSUE_1),
                                            write_ok(WRITE_WORKSPACE), write_ok(WRITE_UPDATED)});
    ToolContext context = write_context(host);
    EXPECT_EQ(exec_tool_call(context, "linear_update", R"({"id":"ENG-1","assignee":"sam"})").text,
              "linear: `sam` is 2 people; name one by email");
    // None is looked up as a person's name and does not clear the assignee.
    EXPECT_EQ(exec_tool_call(context, "linear_update", R"({"id":"ENG-1","assignee":"None"})").text,
              "linear: nobody in the workspace is `None`");
    EXPECT_EQ(exec_tool_call(context, "linear_update", R"({"id":"ENG-1","assignee":"kim"})").text,
              "updated ENG-1 · Done · One");
    // ME is resolved from the workspace's viewer, not from the user list.
    EXPECT_EQ(exec_tool_call(context, "linear_update", R"({"id":"ENG-1","assignee":"ME"})").text,
              "updated ENG-1 · Done · One");
    EXPECT_EQ(bodies_read(host, "[b['variables']['input'] for b in bs if 'issueUpdate' in b['query']]"),
              R"([{"assigneeId": "p2"}, {"assigneeId": "me-1"}])"
              "\n");
    // Python adds up the true values, so this counts the user queries: one for all four calls.
    EXPECT_EQ(bodies_read(host, "sum('users(' in b['query'] for b in bs)"), "1\n");
}

TEST(LinearWriteTools, CommentReadsAnIdentifierFirst)
{
    AnswerHost host(std::vector<HostAnswer>{write_ok(ISSUE_1),
                                            write_ok(R"({"data":{"commentCreate":{"success":true,"comment":{"id":"c","url":"https://l/c"}}}})")});
    ToolContext context = write_context(host);
    // A body of spaces is refused before any request, so bs[0] and bs[1] below both belong to the
    // second call.
    EXPECT_EQ(exec_tool_call(context, "linear_comment", R"({"id":"ENG-1","body":"   "})").text,
              "linear_comment: the comment is empty");
    // The id is put in upper case for the lookup, and the comment is created with the id u1 that
    // it returns. The body is sent with its outer spaces, though a blank one is refused.
    EXPECT_EQ(exec_tool_call(context, "linear_comment", R"({"id":"eng-1","body":" done "})").text, "commented: https://l/c");
    EXPECT_EQ(bodies_read(host, "[bs[0]['variables'], bs[1]['variables']['input']]"),
              R"([{"id": "ENG-1"}, {"issueId": "u1", "body": " done "}])"
              "\n");
}

TEST(LinearWriteTools, RoadmapActions)
{
    // One answer is enough: only the final list reaches Linear, which the request count at the end
    // confirms.
    AnswerHost host(std::vector<HostAnswer>{write_ok(R"({"data":{"projects":{"nodes":[]}}})")});
    ToolContext context = write_context(host);
    // Actions are case-sensitive, so Apply is unknown, while the spaces around " list " further
    // down are trimmed.
    EXPECT_EQ(exec_tool_call(context, "linear_roadmap", R"({"action":"Apply","plan":"{}"})").text,
              "linear_roadmap: unknown action `Apply` (use list, preview or apply)");
    // The string "42" is valid JSON but not an object, so the roadmap reader refuses it. The bare
    // number 42 in the next call is not a string and counts as a missing argument.
    EXPECT_EQ(exec_tool_call(context, "linear_roadmap", R"({"action":"apply","plan":"42"})").text,
              "roadmap: plan must be a JSON object");
    EXPECT_EQ(exec_tool_call(context, "linear_roadmap", R"({"action":"apply","plan":42})").text,
              "missing required argument: plan (JSON roadmap)");
    // The preview is made from the plan alone. With no team named it says "default team", an issue
    // without a milestone goes under "(unassigned)", and it is labelled I1 although the plan gives
    // it no label.
    const ToolOutcome preview = exec_tool_call(
        context, "linear_roadmap", R"({"action":"preview","plan":"{\"project\":\"P\",\"issues\":[{\"title\":\"a\"}]}"})");
    EXPECT_FALSE(preview.is_error);
    EXPECT_EQ(preview.text, "Project: P (default team)\n\nMilestone: (unassigned)\n  • [I1] a\n\nSummary: 1 project, 0 "
                            "milestones, 1 issues, 0 blocks links\n\n"
                            + std::string(ROADMAP_PREVIEW_NOTE));
    EXPECT_EQ(exec_tool_call(context, "linear_roadmap", R"({"action":" list "})").text, "no projects found");
    EXPECT_EQ(host.requests().size(), 1u);
}

} // namespace
} // namespace quarnel::tools::linear
