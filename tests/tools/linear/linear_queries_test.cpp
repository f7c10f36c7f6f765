// The Linear read queries against a loopback host: what is asked (read back by Python's json),
// what is read, the failures and the client's caches.
#include <gtest/gtest.h>

#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tools/linear/queries.h"

namespace quarnel::tools::linear {
namespace {

using test::AnswerHost;
using test::HostAnswer;

// Wraps a body in a 200 answer. The failures tested here (a null issue, no data, no viewer) arrive
// with this status too, so the queries must tell them from the body.
HostAnswer ok(std::string body) { return HostAnswer{200, "application/json", std::move(body), {}}; }

// The auth callback hands the client the same key, endpoint and default team on each call. It
// captures the endpoint and team by value because the client keeps the callback after this
// function has returned. The host must stay alive for as long as the client sends requests to it.
std::shared_ptr<LinearClient> client_for(const AnswerHost& host, std::optional<std::string> team = std::nullopt)
{
    const std::string endpoint = host.url("/graphql");
    return linear_client_new([endpoint, team] { return std::optional<LinearAuth>(LinearAuth{"lin_api_k", endpoint, team}); },
                             {});
}

// The request's variables as Python's json reads them, keys sorted.
std::string variables_of(const test::HostRequest& request)
{
    // Python gets the request body on stdin. `d.get` turns an absent `variables` into None,
    // printed as `null`, and `print` adds the newline that ends the expected strings.
    const auto read = test::run_python(
        "import json,sys\nd=json.load(sys.stdin)\nprint(json.dumps(d.get('variables'),sort_keys=True))\n", request.body);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and this function returns
    // a string.
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// Two teams, so that a lookup without a name is ambiguous unless the client has a default team.
const std::string TWO_TEAMS = R"({"data":{"viewer":{"id":"u","name":"Ann","email":"a@x"},"organization":{"name":"Acme"},
    "teams":{"nodes":[{"id":"t1","key":"ENG","name":"Engineering"},{"id":"t2","key":"OPS","name":"Operations"}]}}})";

TEST(LinearQueries, IssueReadAsksForTheIdentifierAndReadsTheDetail)
{
    // The answers are served in request order (a found issue, a null issue, a body without
    // `data`), so the three reads below must keep this order.
    AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"issue":{"id":"uuid","identifier":"ENG-42","title":"T","team":{"id":"t1","key":"ENG"}}}})"),
                     ok(R"({"data":{"issue":null}})"), ok(R"({"nothing":1})")});
    auto client = client_for(host);
    // The reference is cut out of the URL and upper-cased before it is sent: `eng-42/fix` becomes
    // `ENG-42`, as the first request's variables show.
    auto detail = linear_issue_read(*client, "https://linear.app/acme/issue/eng-42/fix", nullptr);
    ASSERT_TRUE(detail) << detail.error().message();
    EXPECT_EQ(detail->id, "uuid");
    EXPECT_EQ(detail->team_key, "ENG");
    auto missing = linear_issue_read(*client, " ENG-9 ", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "linear: no issue `ENG-9`");
    // Text that is not an issue reference is sent unchanged, so an id of another form can still be
    // looked up. The third request carries `abc` as it was given.
    auto no_data = linear_issue_read(*client, "abc", nullptr);
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error().message(), "linear: the answer held no data");
    const auto& seen = host.requests();
    // ASSERT, because the indexing below would run past the end if a request were missing.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(variables_of(seen[0]), "{\"id\": \"ENG-42\"}\n");
    EXPECT_EQ(variables_of(seen[2]), "{\"id\": \"abc\"}\n");
}

TEST(LinearQueries, IssueListKeepsOpenIssuesAndPassesTheFilterAsJson)
{
    // Four states in one answer: `completed` and `canceled` are dropped, `started` and `backlog`
    // stay in their original order.
    AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"issues":{"nodes":[
        {"identifier":"ENG-1","state":{"type":"started"}},{"identifier":"ENG-2","state":{"type":"completed"}},
        {"identifier":"ENG-3","state":{"type":"canceled"}},{"identifier":"ENG-4","state":{"type":"backlog"}}]}}})")});
    auto client = client_for(host);
    auto issues = linear_issues_query(*client, R"({"team":{"key":{"eq":"ENG"}}})", nullptr);
    ASSERT_TRUE(issues) << issues.error().message();
    ASSERT_EQ(issues->size(), 2u);
    EXPECT_EQ((*issues)[0].identifier, "ENG-1");
    EXPECT_EQ((*issues)[1].identifier, "ENG-4");
    // The filter must arrive as a nested object; sent as a string, it would print here with
    // escaped quotes. It also holds no condition on the state, so closed issues are dropped from
    // the answer and not by the query.
    EXPECT_EQ(variables_of(host.requests()[0]), "{\"filter\": {\"team\": {\"key\": {\"eq\": \"ENG\"}}}}\n");
}

TEST(LinearQueries, WorkspaceIsAskedOnceAndTeamsResolve)
{
    // A single request has to serve the five lookups below, successes and refusals alike; the
    // count at the end proves that the later ones used the cached workspace.
    AnswerHost host(std::vector<HostAnswer>{ok(TWO_TEAMS)});
    auto client = client_for(host);
    // A team is found by key, by name or by id. The text is trimmed and case is ignored: ` eng `
    // finds `ENG`, `operations` finds `Operations`, and `t2` matches the id.
    auto team = linear_team_resolve(*client, std::string_view(" eng "), nullptr);
    ASSERT_TRUE(team) << team.error().message();
    EXPECT_EQ(team->id, "t1");
    EXPECT_EQ(linear_team_resolve(*client, std::string_view("operations"), nullptr)->key, "OPS");
    EXPECT_EQ(linear_team_resolve(*client, std::string_view("t2"), nullptr)->key, "OPS");
    // With neither a name nor a default team, two candidates are refused instead of the first
    // being picked.
    auto several = linear_team_resolve(*client, std::nullopt, nullptr);
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().message(),
              "linear: several teams (ENG (Engineering), OPS (Operations)): name one, or set `linear_team` in settings.toml");
    auto unknown = linear_team_resolve(*client, std::string_view("QA"), nullptr);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "linear: no team `QA` in Acme; the teams are ENG (Engineering), OPS (Operations)");
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST(LinearQueries, DefaultTeamByNameAndTheOnlyTeam)
{
    {
        AnswerHost host(std::vector<HostAnswer>{ok(TWO_TEAMS)});
        // The default team comes from the client's auth and is matched like a typed name, here
        // against `Engineering` without regard to case.
        auto client = client_for(host, "ENGINEERING");
        auto team = linear_team_resolve(*client, std::nullopt, nullptr);
        ASSERT_TRUE(team) << team.error().message();
        EXPECT_EQ(team->key, "ENG");
    }
    {
        // A blank name counts as no name, and a workspace with one team needs no choice. The
        // answer also lacks `organization`, which must not make the read fail.
        AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"viewer":{"id":"u"},"teams":{"nodes":[{"id":"t9","key":"ONE","name":"One"}]}}})")});
        auto client = client_for(host);
        EXPECT_EQ(linear_team_resolve(*client, std::string_view("  "), nullptr)->key, "ONE");
    }
    // A viewer without `teams` is a readable workspace with an empty team list, so the refusal
    // comes from resolving the team and not from reading the answer.
    AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"viewer":{"id":"u"}}})"), ok(R"({"data":{}})")});
    auto client = client_for(host);
    EXPECT_EQ(linear_team_resolve(*client, std::nullopt, nullptr).error().message(),
              "linear: the workspace has no teams for this key");
    AnswerHost failing(std::vector<HostAnswer>{ok(R"({"data":{}})")});
    auto second = client_for(failing);
    EXPECT_EQ(linear_workspace_read(*second, nullptr).error().message(), "linear: the answer held no viewer");
    EXPECT_EQ(linear_workspace_read(*second, nullptr).error().message(), "linear: the answer held no viewer");
    EXPECT_EQ(failing.requests().size(), 2u); // a failure is not cached
}

TEST(LinearQueries, TeamStatesAreCachedPerTeamEvenWhenEmpty)
{
    // Three answers for four calls. Were the empty list for `t1` not cached, the second call would
    // take the answer meant for `t2` and come back with one state. A team object without `states`
    // gives an empty list, whereas a null team is an error.
    AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"team":{}}})"),
                     ok(R"({"data":{"team":{"states":{"nodes":[{"id":"s1","name":"Todo","type":"unstarted"}]}}}})"),
                     ok(R"({"data":{"team":null}})")});
    auto client = client_for(host);
    EXPECT_TRUE(linear_team_states(*client, "t1", nullptr)->empty());
    EXPECT_TRUE(linear_team_states(*client, "t1", nullptr)->empty());
    auto states = linear_team_states(*client, "t2", nullptr);
    ASSERT_TRUE(states);
    ASSERT_EQ(states->size(), 1u);
    EXPECT_EQ((*states)[0].type, "unstarted");
    EXPECT_EQ(linear_team_states(*client, "t3", nullptr).error().message(), "linear: the answer held no team");
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(variables_of(seen[1]), "{\"team\": \"t2\"}\n");
}

TEST(LinearQueries, ProjectsAreReadEveryTime)
{
    // One answer serves both reads below; the request count of 2 shows that the second read went
    // to the host again instead of a cache.
    AnswerHost host(std::vector<HostAnswer>{ok(R"({"data":{"projects":{"nodes":[{"id":"p1","name":"Road","projectMilestones":{"nodes":[{"name":"M"}]}}]}}})")});
    auto client = client_for(host);
    auto projects = linear_projects_list(*client, nullptr);
    ASSERT_TRUE(projects) << projects.error().message();
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].milestones.at(0).name, "M");
    EXPECT_TRUE(linear_projects_list(*client, nullptr));
    EXPECT_EQ(host.requests().size(), 2u);
    // The projects query takes no variables, which the Python reader prints as `null`.
    EXPECT_EQ(variables_of(host.requests()[0]), "null\n");
}

} // namespace
} // namespace quarnel::tools::linear
