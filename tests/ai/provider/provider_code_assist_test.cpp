// A Cloud Code Assist connection's exchange against a scripted server on loopback: the body goes
// out in its envelope, the events come back unwrapped with their credits and trace id kept, the
// service's status errors are reworded, and a host that refuses gzip gets the plain body.
#include <gtest/gtest.h>

#include "ai/provider/stream_request.h"
#include "tests/ai/http_peers.h"
#include "tests/ai/provider_answers.h"

namespace quarnel::ai::provider {
namespace {

using test_answers::sse_answer;

using http::TransportError;
using quarnel::test::ScriptPeer;

const std::string RESPONSE = R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})";

RequestConfig code_assist_config(const std::string& address)
{
    RequestConfig config = *request_config_code_assist("tok", address, "proj-1");
    return request_config_with_model(std::move(config), "gemini-3-pro");
}

TEST(CodeAssistExchange, EventsAreUnwrappedAndTheirFactsKept)
{
    const std::string events = "data: {\"response\":" + RESPONSE +
                               ",\"traceId\":\"abc-123\",\"consumedCredits\":\"3\",\"remainingCredits\":40}\n\n"
                               "data: [DONE]\n\n";
    ScriptPeer peer({{{sse_answer(events)}}});
    RequestConfig config = code_assist_config(peer.url("/base/"));
    std::vector<std::string> pieces;
    ASSERT_TRUE(provider_stream_request(config, R"({"contents":[]})", [&](std::string_view p) { pieces.emplace_back(p); }));
    EXPECT_EQ(pieces, std::vector<std::string>{RESPONSE});
    const auto& session = *config.code_assist;
    EXPECT_EQ(session.request_counter, 1u);
    EXPECT_EQ(session.last_trace_id, "abc-123");
    EXPECT_EQ(session.last_consumed_credits, 3);
    EXPECT_EQ(session.last_remaining_credits, 40);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.rfind("POST /base/v1internal:streamGenerateContent?alt=sse HTTP/1.1\r\n", 0), 0u)
        << requests[0].head;
    EXPECT_GT(requests[0].body_length, std::string_view(R"({"contents":[]})").size()); // the envelope
    EXPECT_NE(requests[0].head.find("client-metadata: \"ideName\":\"antigravity\",\"ideVersion\":\"1.5.22\"\r\n"),
              std::string::npos);
}

TEST(CodeAssistExchange, StatusErrorsAreWordedForThePerson)
{
    ScriptPeer peer({{{sse_answer("<html>502 Bad Gateway</html>", "503 Unavailable")}}});
    RequestConfig config = code_assist_config(peer.url("/"));
    const auto result = provider_stream_request(config, "{}", [](std::string_view) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, http::TransportErrorKind::HttpStatus);
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(result.error().text.rfind("502 Bad Gateway", 0), 0u) << result.error().text;
    EXPECT_EQ(config.code_assist->request_counter, 1u);
}

TEST(CodeAssistExchange, HostRefusingGzipGetsThePlainBodyFromThenOn)
{
    const std::string ok = sse_answer("data: {\"response\":" + RESPONSE + "}\n\n");
    ScriptPeer peer({{{sse_answer("unsupported", "415 Unsupported Media Type")}, {ok}, {ok}}, {{ok}, {ok}}});
    // A host name of its own, so no other test's list of refusing hosts is touched; no
    // credential, since it goes over plain http to a name that is not this machine's.
    RequestConfig config = code_assist_config("http://gzip-refuser.test:" + std::to_string(peer.port()) + "/");
    std::erase_if(config.headers, [](const auto& h) { return h.first == "authorization"; });
    config.client.pinned_addresses = http::SocketAddressList{*platform::SocketAddress::from_literal("127.0.0.1", peer.port())};
    const std::string body = R"({"contents":[{"parts":[{"text":")" + std::string(40000, 'a') + R"("}]}]})";

    std::vector<std::string> pieces;
    const auto collect = [&](std::string_view p) { pieces.emplace_back(p); };
    ASSERT_TRUE(provider_stream_request(config, body, collect));
    ASSERT_TRUE(provider_stream_request(config, body, collect));
    EXPECT_EQ(pieces, (std::vector<std::string>{RESPONSE, RESPONSE}));

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].head.find("content-encoding: gzip\r\n"), std::string::npos) << requests[0].head;
    EXPECT_LT(requests[0].body_length, body.size());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(requests[i].head.find("content-encoding"), std::string::npos) << requests[i].head;
        EXPECT_GT(requests[i].body_length, body.size());
    }
    EXPECT_EQ(config.headers.end(), std::find_if(config.headers.begin(), config.headers.end(),
                                                 [](const auto& h) { return h.first == "content-encoding"; }));
}

} // namespace
} // namespace quarnel::ai::provider
