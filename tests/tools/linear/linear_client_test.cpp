// The Linear GraphQL client against a loopback host: headers, bodies (read back by Python's
// json), the 401 refresh, the rate-limit wait and the one-line failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/wall_clock.h"
#include "tests/support/answer_host.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tools/linear/client.h"

namespace quarnel::tools::linear {
namespace {

using test::AnswerHost;
using test::HostAnswer;

// The provider hands out the given token and endpoint, both copied into it. With no refresh
// passed, a 401 is final.
std::shared_ptr<LinearClient> client_for(const std::string& endpoint, std::string token, LinearRefresh refresh = {})
{
    return linear_client_new(
        [endpoint, token] { return std::optional<LinearAuth>(LinearAuth{token, endpoint, std::nullopt}); },
        std::move(refresh));
}

// The reset header holds a Unix time in milliseconds, so ahead_ms(1000) names the moment one
// second from now.
std::string ahead_ms(uint64_t ms) { return std::to_string(platform::unix_time_millis() + ms); }

TEST(LinearGraphqlBody, PythonReadsQueryAndVariablesInOrder)
{
    // A text variable is escaped as a JSON string, so the quote and brace in the id stay inside
    // it. A json variable goes in as it is, which is why 50 arrives as a number and null as null.
    const std::string body = linear_graphql_body("query($id: String!) { issue(id: $id) { title } }\n",
                                                 {GraphqlVariable::text("id", "ENG-1\" } evil"),
                                                  GraphqlVariable::json("filter", R"({"team":{"key":{"eq":"ENG"}}})"),
                                                  GraphqlVariable::json("first", "50"),
                                                  GraphqlVariable::json("after", "null")});
    // Python dictionaries keep the order in which keys were read, so the two list lines show the
    // order in the body. Only the last line is sorted, to have one fixed text to compare.
    const auto read = test::run_python(
        "import json,sys\nd=json.load(sys.stdin)\nprint(list(d))\nprint(repr(d['query']))\n"
        "print(list(d['variables']))\nprint(json.dumps(d['variables'],sort_keys=True))\n",
        body);
    ASSERT_EQ(read.exit_code, 0) << read.err << body;
    EXPECT_EQ(read.out, "['query', 'variables']\n"
                        "'query($id: String!) { issue(id: $id) { title } }\\n'\n"
                        "['id', 'filter', 'first', 'after']\n"
                        "{\"after\": null, \"filter\": {\"team\": {\"key\": {\"eq\": \"ENG\"}}}, "
                        "\"first\": 50, \"id\": \"ENG-1\\\" } evil\"}\n");
}

TEST(LinearGraphqlBody, NoVariablesMeansNoVariablesKey)
{
    EXPECT_EQ(linear_graphql_body("{ viewer { id } }", {}), R"({"query":"{ viewer { id } }"})");
}

TEST(LinearAuthorization, TokenForms)
{
    // The prefix that asks for "Bearer" is "lin_oauth_" with its last underscore: "lin_oauth" goes
    // out as it is. A value that already has "Bearer" does not get a second one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"lin_api_abc", "lin_api_abc"},
        {"lin_oauth_abc", "Bearer lin_oauth_abc"},
        {"Bearer lin_oauth_abc", "Bearer lin_oauth_abc"},
        {"lin_oauth", "lin_oauth"},
        {"lin_oauth_", "Bearer lin_oauth_"},
    };
    for (const auto& [token, value] : cases)
        EXPECT_EQ(linear_authorization_value(token), value) << token;
}

TEST(LinearGraphqlErrors, MessagesInOrderSkippingThoseWithout)
{
    EXPECT_EQ(linear_graphql_errors(R"({"data":null,"errors":[{"message":"a"},{"path":["x"]},{"message":"b\u00e9"}]})"),
              (std::vector<std::string>{"a", "b\xC3\xA9"}));
    // An "errors" that is not an array, a body that is not an object and text that is not JSON all
    // give an empty list, so a caller can ask this of any answer.
    EXPECT_TRUE(linear_graphql_errors(R"({"errors":{"message":"a"}})").empty());
    EXPECT_TRUE(linear_graphql_errors(R"([{"message":"a"}])").empty());
    EXPECT_TRUE(linear_graphql_errors("not json").empty());
}

TEST(LinearGraphql, SendsHeadersAndBodyAndGivesTheAnswer)
{
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{200, "application/json", R"({"data":{"viewer":{"id":"u1"}}})", {}}});
    auto client = client_for(host.url("/graphql"), "lin_api_key1");
    // The null is the cancel flag, here absent. The last argument says whether the request may be
    // sent again after a rate limit; the tests below pass false with a mutation.
    auto answer = linear_graphql(*client, "query($id: String!) { issue(id: $id) { id } }",
                                 {GraphqlVariable::text("id", "ENG-7")}, nullptr, true);
    ASSERT_TRUE(answer) << answer.error().message();
    // The whole body is returned as it came, with "data" still around it.
    EXPECT_EQ(*answer, R"({"data":{"viewer":{"id":"u1"}}})");
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("authorization"), "lin_api_key1");
    const auto read = test::run_python("import json,sys\nprint(json.load(sys.stdin)['variables']['id'])\n", seen[0].body);
    EXPECT_EQ(read.out, "ENG-7\n") << read.err;
}

TEST(LinearGraphql, FailureLines)
{
    struct Case {
        HostAnswer answer;
        std::string line;
    };
    // Shared by 401 and 403, where the advice comes first and the server's own messages, if any,
    // follow it.
    const std::string refused =
        ": the API key was refused: check LINEAR_API_KEY or the `linear` account (`quarnel login linear`)";
    // GraphQL reports errors under status 200 too, so the first row must fail. A body that is not
    // JSON leaves the bare status. For 429, "-5", "+" and "12a" are no valid times and the window
    // part is left out. Header names match without case and " 3 " is trimmed. The reset at 1000 is
    // long past, so the wait left is 0s, not negative.
    const std::vector<Case> cases{
        {{200, "application/json", R"({"errors":[{"message":"a"},{"x":1},{"message":"b"}]})", {}}, "linear: a; b"},
        {{400, "application/json", R"({"errors":[{"message":"bad"}]})", {}}, "linear: HTTP 400: bad"},
        {{500, "text/plain", "oops", {}}, "linear: HTTP 500"},
        {{401, "application/json", "{}", {}}, "linear: HTTP 401" + refused},
        {{403, "application/json", R"({"errors":[{"message":"no"}]})", {}}, "linear: HTTP 403" + refused + ": no"},
        {{429, "application/json", "{}", {}}, "linear: rate limit: an API key may ask 2,500 times an hour"},
        {{429, "application/json", "{}", {{"X-RateLimit-Requests-Reset", "-5"}}},
         "linear: rate limit: an API key may ask 2,500 times an hour"},
        {{429, "application/json", "{}", {{"x-ratelimit-requests-reset", "+"}}},
         "linear: rate limit: an API key may ask 2,500 times an hour"},
        {{429, "application/json", "{}", {{"x-ratelimit-requests-reset", "12a"}, {"x-ratelimit-requests-remaining", " 3 "}}},
         "linear: rate limit: an API key may ask 2,500 times an hour; 3 left"},
        {{429, "application/json", "{}", {{"x-ratelimit-requests-reset", "1000"}}},
         "linear: rate limit: an API key may ask 2,500 times an hour, the window resets in about 0s"},
    };
    for (const Case& c : cases) {
        AnswerHost host(std::vector<HostAnswer>{c.answer});
        auto client = client_for(host.url("/graphql"), "lin_api_k");
        auto answer = linear_graphql(*client, "{ viewer { id } }", {}, nullptr, true);
        ASSERT_FALSE(answer) << c.line;
        EXPECT_EQ(answer.error().message(), c.line);
        // One request in each row. A 401 without a refresh is not tried again, and neither is a
        // 429 whose reset is missing, unreadable or already past.
        EXPECT_EQ(host.requests().size(), 1u) << c.line;
    }
}

TEST(LinearGraphql, NoCredentialOrBadEndpointSendsNothing)
{
    auto none = linear_client_new([] { return std::optional<LinearAuth>(); }, {});
    auto answer = linear_graphql(*none, "{ viewer { id } }", {}, nullptr, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear` "
                                        "(and `linear = \"off\"` in settings.toml turns this off)");
    // A token of spaces counts as no key at all, so the message is the same as with no credential,
    // although the endpoint is a good one.
    auto blank = client_for("https://example.invalid/graphql", "  ");
    EXPECT_EQ(linear_graphql(*blank, "{ viewer { id } }", {}, nullptr, true).error().message(), answer.error().message());
    // Another scheme, plain text and an empty string are all refused with the same line, which
    // does not repeat the endpoint.
    for (const std::string endpoint : {"ftp://host/graphql", "not a url", ""}) {
        auto bad = client_for(endpoint, "lin_api_k");
        auto failed = linear_graphql(*bad, "{ viewer { id } }", {}, nullptr, true);
        ASSERT_FALSE(failed) << endpoint;
        EXPECT_EQ(failed.error().message(), "linear: the endpoint is not a URL") << endpoint;
    }
}

TEST(LinearGraphql, NothingBackIsOneLineWithoutTheKey)
{
    // Nothing listens on this port, so the connection fails. The message is a fixed line and holds
    // neither the address nor the key.
    const uint16_t port = test::free_tcp_port();
    auto client = client_for("http://127.0.0.1:" + std::to_string(port) + "/graphql", "lin_api_secret");
    auto answer = linear_graphql(*client, "{ viewer { id } }", {}, nullptr, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "linear: request failed (network, cancellation or deadline)");
}

TEST(LinearGraphql, ProviderRunsOnceEvenFromManyThreads)
{
    // Atomic, because a client that asked twice would raise it from several threads at once.
    std::atomic<int> calls{0};
    auto client = linear_client_new(
        [&calls] {
            ++calls;
            // Keeps the first call open long enough for the other threads to arrive while it still
            // runs; without the pause they could come one after another and prove little.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return std::optional<LinearAuth>();
        },
        {});
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&client] { EXPECT_FALSE(linear_client_auth(*client)); });
    for (auto& t : threads)
        t.join();
    // An empty result is kept as well. After five lookups the provider has still run once.
    EXPECT_FALSE(linear_client_auth(*client));
    EXPECT_EQ(calls.load(), 1);
}

TEST(LinearGraphql, QueryWaitsForANearResetAndResendsOnce)
{
    // The reset is a second away, near enough to wait for. The query is then sent again and takes
    // the second answer.
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{429, "application/json", "{}", {{"x-ratelimit-requests-reset", ahead_ms(1000)}}},
                     HostAnswer{200, "application/json", R"({"data":{}})", {}}});
    auto client = client_for(host.url("/graphql"), "lin_api_k");
    auto answer = linear_graphql(*client, "{ viewer { id } }", {}, nullptr, true);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(host.requests().size(), 2u);
}

TEST(LinearGraphql, MutationAndFarResetAreReportedAtOnce)
{
    {
        AnswerHost host(std::vector<HostAnswer>{HostAnswer{429, "application/json", "{}", {{"x-ratelimit-requests-reset", ahead_ms(1000)}}},
                         HostAnswer{200, "application/json", R"({"data":{}})", {}}});
        auto client = client_for(host.url("/graphql"), "lin_api_k");
        // The same near reset, but the request is marked as not repeatable. It fails without a
        // wait, and the second answer stays unused.
        auto answer = linear_graphql(*client, "mutation { x }", {}, nullptr, false);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message().starts_with("linear: rate limit")) << answer.error().message();
        EXPECT_EQ(host.requests().size(), 1u);
    }
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{429, "application/json", "{}",
                                {{"x-ratelimit-requests-remaining", "0"}, {"x-ratelimit-requests-reset", ahead_ms(6000)}}}});
    auto client = client_for(host.url("/graphql"), "lin_api_k");
    // Six seconds is more than the client will wait, while the 4.5 seconds of the next test is
    // not, so this query is reported at once. A little time has passed by then and less than 6000
    // ms are left, yet the text says 6s: the rest is not cut down to 5.
    auto answer = linear_graphql(*client, "{ viewer { id } }", {}, nullptr, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "linear: rate limit: an API key may ask 2,500 times an hour; 0 left, the window resets in about 6s");
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST(LinearGraphql, CancelEndsTheRateWait)
{
    // The reset is close enough that the client starts to wait, and far enough that the flag is
    // set well before the wait would end.
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{429, "application/json", "{}", {{"x-ratelimit-requests-reset", ahead_ms(4500)}}}});
    auto client = client_for(host.url("/graphql"), "lin_api_k");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The thread has its own share of the flag, so the flag stays alive for whichever side ends
    // last.
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel->store(true);
    });
    auto answer = linear_graphql(*client, "{ viewer { id } }", {}, cancel, true);
    // Joined before the ASSERT: leaving the test early with the thread still joinable would end
    // the whole process.
    stopper.join();
    ASSERT_FALSE(answer);
    // The wait ends with its own message instead of the rate limit line, and the query is not sent
    // again.
    EXPECT_EQ(answer.error().message(), "linear: interrupted");
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST(LinearGraphql, RefreshAfter401)
{
    // The refresh yields the token in use: no second POST.
    {
        AnswerHost host(std::vector<HostAnswer>{HostAnswer{401, "application/json", "{}", {}}});
        int refreshes = 0;
        // The refreshed value is trimmed and compared in its header form. "lin_oauth_same" already
        // goes out as "Bearer lin_oauth_same", so this is the same token and a second try would
        // gain nothing.
        auto client = client_for(host.url("/graphql"), "lin_oauth_same", [&refreshes] {
            ++refreshes;
            return std::optional<std::string>(" Bearer lin_oauth_same ");
        });
        auto answer = linear_graphql(*client, "{ viewer { id } }", {}, nullptr, true);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message().starts_with("linear: HTTP 401: the API key was refused"));
        EXPECT_EQ(host.requests().size(), 1u);
        EXPECT_EQ(refreshes, 1);
    }
    // A new token that works is kept for every later request, and a later 401 is reported as it is.
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{401, "application/json", "{}", {}}, HostAnswer{200, "application/json", R"({"data":{}})", {}},
                     HostAnswer{200, "application/json", R"({"data":{}})", {}}, HostAnswer{401, "application/json", "{}", {}}});
    int refreshes = 0;
    auto client = client_for(host.url("/graphql"), "lin_api_old", [&refreshes] {
        ++refreshes;
        return std::optional<std::string>("Bearer lin_oauth_new");
    });
    // Takes two answers: the 401, then the 200 after the refresh. The next two calls take one
    // each, which makes four requests for three calls.
    EXPECT_TRUE(linear_graphql(*client, "{ a }", {}, nullptr, true));
    EXPECT_TRUE(linear_graphql(*client, "{ b }", {}, nullptr, true));
    // The refresh has been used, so this 401 goes straight to the caller and the count stays at 1.
    auto refused = linear_graphql(*client, "{ c }", {}, nullptr, true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("linear: HTTP 401"));
    EXPECT_EQ(refreshes, 1);
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header("authorization"), "lin_api_old");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer lin_oauth_new");
    EXPECT_EQ(seen[2].header("authorization"), "Bearer lin_oauth_new");
    EXPECT_EQ(seen[3].header("authorization"), "Bearer lin_oauth_new");
}

TEST(LinearAuthOnce, HandsOutTheKeyOnceWithTheDefaultEndpoint)
{
    LinearAuthProvider provider = linear_auth_once("lin_api_typed");
    const std::optional<LinearAuth> first = provider();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->token, "lin_api_typed");
    EXPECT_EQ(first->endpoint, std::string(LINEAR_API_GRAPHQL));
    EXPECT_FALSE(first->team);
    // The first call used the key up. Whoever needs it again has to keep it, as the client does in
    // the next test.
    EXPECT_FALSE(provider());
    EXPECT_FALSE(provider());
}

TEST(LinearAuthOnce, ClientKeepsTheKeyForLaterRequests)
{
    AnswerHost host(std::vector<HostAnswer>{HostAnswer{200, "application/json", R"({"data":{}})", {}}});
    const std::string endpoint = host.url("/graphql");
    LinearAuthProvider once = linear_auth_once("lin_api_typed");
    // Point the handed-out credential at the loopback host; the key stays as given.
    auto client = linear_client_new(
        [once, endpoint]() mutable {
            std::optional<LinearAuth> auth = once();
            // Later calls of the one-time provider give nothing, so there may be no credential to
            // redirect.
            if (auth)
                auth->endpoint = endpoint;
            return auth;
        },
        {});
    EXPECT_TRUE(linear_graphql(*client, "{ a }", {}, nullptr, true));
    // The provider is empty by now. This request still carries the key because the client kept the
    // credential from the first one.
    EXPECT_TRUE(linear_graphql(*client, "{ b }", {}, nullptr, true));
    const auto& seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "lin_api_typed");
    EXPECT_EQ(seen[1].header("authorization"), "lin_api_typed");
}

} // namespace
} // namespace quarnel::tools::linear
