// The model's Linear tools through `quarnel -p`: a linear_issue call is answered from a loopback
// Linear with the session's key, which never reaches the model.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

// Runs the built program against loopback hosts to check how Linear tool calls are answered and
// when those tools are offered. A scripted provider plays the model: it answers the first request
// with a tool call and a later one with plain text, so the tool's result can be read from the
// request in between. Where Linear itself is needed, a second host stands in for it and records
// what it was sent. The helpers turn the provider's recorded requests into one line per request,
// so an index into their result is a request's number, counted from 0.
struct LinearOneshotHome : quarnel::test::OneshotHome {
    LinearOneshotHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    // The permission is set after the copy, so it replaces any value the caller passed. The prompt
    // names an issue, which is what gets the Linear tools offered when there is a key.
    ProgramOutput run(const AnswerHost& provider, const std::map<std::string, std::string>& env) const
    {
        std::map<std::string, std::string> all = env;
        all["QUARNEL_PERMISSION"] = "yolo";
        return quarnel({"-p", "read ENG-4", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")},
                       all);
    }
};

// The content of the last tool message of each request, one JSON string a line.
std::vector<std::string> linear_oneshot_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(host,
                                               "        tools = [x['content'] for x in m if x['role'] == 'tool']\n"
                                               "        print(json.dumps(tools[-1] if tools else None))\n");
}

TEST(OneshotLinear, IssueToolReadsFromLinearWithTheSessionKey)
{
    AnswerHost linear(std::vector<HostAnswer>{{200, "application/json",
                                               R"({"data":{"issue":{"id":"u","identifier":"ENG-4","title":"Fix login",)"
                                               R"("state":{"name":"Todo","type":"unstarted"},"description":"Steps."}}})",
                                               {}}});
    // The id is given in lower case on purpose: the query's variables, read back at the end, must
    // hold ENG-4.
    AnswerHost provider(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls({{"linear_issue", R"({"id":"eng-4"})"}}),
                                                quarnel::test::oneshot_chat_text("Done")});
    LinearOneshotHome home;
    // The spaces around the key must be gone from the authorization header, which holds the bare
    // key with no scheme word before it.
    const ProgramOutput run =
        home.run(provider, {{"LINEAR_API_KEY", " lin_api_session "}, {"QUARNEL_LINEAR_ENDPOINT", linear.url("/graphql")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::vector<std::string> results = linear_oneshot_results(provider);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], R"("ENG-4 \u00b7 Fix login\nTodo\n\nSteps.")");
    const auto& seen = linear.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "lin_api_session");
    // Python prints the dict itself here, so the expected text has single quotes.
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nprint(json.load(sys.stdin)['variables'])", seen[0].body);
    EXPECT_EQ(read.out, "{'id': 'ENG-4'}\n") << read.err;
}

// A key of blanks counts as none. The scripted provider calls the tool whether or not it was
// offered, and the run still exits with 0 because the refusal goes back to the model as the tool's
// result.
TEST(OneshotLinear, WithoutAKeyTheToolSaysHowToGetOne)
{
    AnswerHost provider(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls({{"linear_issue", R"({"id":"ENG-4"})"}}),
                                                quarnel::test::oneshot_chat_text("Done")});
    LinearOneshotHome home;
    const ProgramOutput run = home.run(provider, {{"LINEAR_API_KEY", "   "}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = linear_oneshot_results(provider);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[1].find("linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear`"),
              std::string::npos)
        << results[1];
}

TEST(OneshotLinear, TheModelCreatesAnIssueAndPreviewsARoadmap)
{
    // The order matters: the first answer serves the lookup of teams, the second the create. The
    // team id t1 from the first must turn up in the create's input.
    AnswerHost linear(std::vector<HostAnswer>{
        {200, "application/json",
         R"({"data":{"viewer":{"id":"v"},"organization":{"name":"Acme"},"teams":{"nodes":[{"id":"t1","key":"ENG","name":"Eng"}]}}})",
         {}},
        {200, "application/json",
         R"({"data":{"issueCreate":{"success":true,"issue":{"id":"u5","identifier":"ENG-5","title":"Fix login",)"
         R"("state":{"name":"Backlog","type":"backlog"},"priority":2}}}})",
         {}}});
    // The quotes are escaped because the plan travels as a JSON string inside the call's JSON
    // arguments.
    const std::string plan = R"({\"project\":\"P\",\"issues\":[{\"key\":\"a\",\"title\":\"A\",\"blocks\":[\"b\"]},{\"key\":\"b\",\"title\":\"B\"}]})";
    AnswerHost provider(std::vector<HostAnswer>{
        quarnel::test::oneshot_chat_calls({{"linear_create", R"({"title":"Fix login","priority":"high"})"}}),
        quarnel::test::oneshot_chat_calls({{"linear_roadmap", R"({"action":"preview","plan":")" + plan + R"("})"}}),
        quarnel::test::oneshot_chat_text("Done")});
    LinearOneshotHome home;
    const ProgramOutput run =
        home.run(provider, {{"LINEAR_API_KEY", "lin_api_session"}, {"QUARNEL_LINEAR_ENDPOINT", linear.url("/graphql")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = linear_oneshot_results(provider);
    ASSERT_EQ(results.size(), 3u);
    // The word "high" goes to Linear as priority 2, and the 2 in its answer is shown as High.
    EXPECT_EQ(results[1], R"("created ENG-5 \u00b7 Backlog \u00b7 Fix login \u00b7 High")");
    EXPECT_TRUE(results[2].starts_with(R"("Project: P (default team)\n\nMilestone: (unassigned)\n  \u2022 [a] A \u2192 blocks b)"))
        << results[2];
    // This is not a raw string, so the doubled backslash stands for the single one json.dumps
    // writes.
    EXPECT_NE(results[2].find("(Preview only \\u2014 nothing written to Linear."), std::string::npos) << results[2];
    // The preview wrote nothing: only the create's two requests reached Linear.
    const auto& seen = linear.requests();
    ASSERT_EQ(seen.size(), 2u);
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nprint(json.dumps(json.load(sys.stdin)['variables']))", seen[1].body);
    EXPECT_EQ(read.out, "{\"input\": {\"teamId\": \"t1\", \"title\": \"Fix login\", \"priority\": 2}}\n") << read.err;
}

// The names of the Linear tools each request offered, one request a line.
std::vector<std::string> linear_offered(AnswerHost& host)
{
    // A request without Linear tools, or with no tools at all, prints "-", so it still has its
    // line.
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    if line.strip():\n"
        "        names = [t['function']['name'] for t in json.loads(line).get('tools', [])]\n"
        "        print(' '.join(n for n in names if n.startswith('linear_')) or '-')\n",
        quarnel::test::oneshot_request_bodies(host));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return quarnel::test::output_lines(read.out);
}

// The Linear tools join a session's tools once the conversation names an issue or Linear, and only
// while the session has a Linear key; the rest of the tools stand as they were.
TEST(OneshotLinear, TheToolsAreOfferedOnceTheConversationTurnsToLinear)
{
    // The names are compared as one joined string, so their order in the request counts too.
    const std::string all = "linear_search linear_issue linear_create linear_update linear_comment linear_roadmap";
    // SHA-256 has the letters-dash-digits look of an issue id but must not bring the tools in; the
    // last case has a real id but a blank key.
    const struct {
        std::string prompt;
        std::string key;
        std::string offered;
    } cases[] = {
        {"read ENG-4", "lin_api_session", all},
        {"what does our Linear board hold", "lin_api_session", all},
        {"read SHA-256 of the file", "lin_api_session", "-"},
        {"read ENG-4", "   ", "-"},
    };
    for (const auto& c : cases) {
        AnswerHost provider(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text("Done")});
        LinearOneshotHome home;
        // The prompt varies by case, so this goes past run() and has to set the permission itself.
        const ProgramOutput run = home.quarnel(
            {"-p", c.prompt, "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")},
            {{"LINEAR_API_KEY", c.key}, {"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The one-element vector also checks that the run made a single request.
        EXPECT_EQ(linear_offered(provider), std::vector<std::string>{c.offered}) << c.prompt << " with " << c.key;
    }
}

} // namespace
