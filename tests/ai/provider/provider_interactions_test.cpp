// The Gemini Interactions road: one streamed POST, events handed on, every failure in the
// road's own words, and a stream that ends inside an event taken as broken.
#include <gtest/gtest.h>

#include "ai/provider/interactions_road.h"
#include "ai/provider/stream_request.h"
#include "tests/ai/http_peers.h"
#include "tests/ai/provider_answers.h"

namespace quarnel::ai::provider {
namespace {

using test_answers::sse_answer;

using http::TransportError;
using quarnel::test::ScriptPeer;

// Takes the config the Interactions factory builds and changes only its client, so the key header
// and the rest of the setup are what a real request would use. Every test in the suite that sends
// a request starts here, with a scripted peer or a port nobody listens on, and then adjusts the
// config before the call. Both results are dereferenced at once, so the address has to be one the
// client accepts.
RequestConfig interactions_config(const std::string& address)
{
    RequestConfig config = *request_config_gemini_interactions("AIza-key", "");
    config.client = *http::http_client_new(address); // the loopback server stands in for the service
    return config;
}

TEST(InteractionsRoad, StreamsEndingsAndStatuses)
{
    // The event name line does not reach the callback. Only the data text does, which is why the
    // expected pieces hold bare JSON.
    const std::string event = "event: content.delta\ndata: {\"delta\":{\"text\":\"hi\"}}\n\n";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> pieces;
        // An empty optional means the request must succeed.
        std::optional<TransportError> error;
    };
    const TransportError invalid = TransportError::bad_answer("Invalid Gemini Interactions stream.");
    // The empty data line between the two events of the first case yields no piece, so two pieces
    // come out and not three. In the cut case sse_answer still sends a matching content-length, so
    // the HTTP body is complete and only the missing blank line makes the stream broken. The event
    // before the cut is handed on all the same.
    const Case cases[] = {
        {"complete", sse_answer(event + "data:\n\n" + event), {"{\"delta\":{\"text\":\"hi\"}}", "{\"delta\":{\"text\":\"hi\"}}"},
         std::nullopt},
        {"comment and blank lines after the last event", sse_answer(event + ": ping\r\n\r\n  \n"),
         {"{\"delta\":{\"text\":\"hi\"}}"}, std::nullopt},
        {"data line without its blank line", sse_answer(event + "data: {\"cut\":1}\n"), {"{\"delta\":{\"text\":\"hi\"}}"},
         invalid},
        {"refused with a status", sse_answer("{\"error\":{\"message\":\"quota for project p\"}}", "429 Too Many"), {},
         TransportError::http_status(429, "Gemini Interactions rejected the request.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case keeps the request count checked below separate; it must be one
        // even after the 429.
        ScriptPeer peer({{{c.reply}}});
        RequestConfig config = interactions_config(peer.url("/v1/interactions"));
        std::vector<std::string> pieces;
        const auto result = provider_stream_request(config, "{}", [&](std::string_view p) { pieces.emplace_back(p); });
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(result.has_value(), !c.error.has_value());
        // Asking a successful result for its error is not allowed, so a mismatch in outcome is
        // left to the check above.
        if (c.error && !result) {
            EXPECT_EQ(result.error(), *c.error);
        }
        // The config outlives the request, so even the cut-off data line must not stay behind in
        // its event parser.
        EXPECT_TRUE(config.sse.unconsumed().empty());
        EXPECT_EQ(peer.requests().size(), 1u);
        // The line end is part of the search, so a key with anything appended would not match.
        EXPECT_NE(peer.requests()[0].head.find("x-goog-api-key: AIza-key\r\n"), std::string::npos);
    }
}

TEST(InteractionsRoad, PersonStoppingInsideAnEventIsNotBroken)
{
    // One whole event followed by a cut one: without the stop flag this body would end as an
    // invalid stream, like the cut case in the table above.
    const std::string body = "data: {\"a\":1}\n\ndata: {\"cut\"";
    ScriptPeer peer({{{sse_answer(body)}}});
    RequestConfig config = interactions_config(peer.url("/v1/interactions"));
    // The flag has to exist before the request starts, because the callback sets it while the
    // request is still running.
    config.client.stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> pieces;
    const auto result = provider_stream_request(config, "{}", [&](std::string_view p) {
        pieces.emplace_back(p);
        config.client.stop->store(true);
    });
    // The stop turns the unfinished event into a normal end, and the piece delivered before it is
    // kept.
    EXPECT_TRUE(result);
    EXPECT_EQ(pieces, std::vector<std::string>{"{\"a\":1}"});
}

TEST(InteractionsRoad, NetworkFailureIsNotRetried)
{
    // The port was free when asked for, so the connection attempt finds no listener.
    RequestConfig config = interactions_config("http://127.0.0.1:" + std::to_string(quarnel::test::free_tcp_port()) + "/");
    const auto result = provider_stream_request(config, "{}", [](std::string_view) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TransportError::network("Gemini Interactions connection failed; the request was not retried."));
}

TEST(InteractionsRoad, RefusalsAndIdentityChangesAskForAReconnect)
{
    // The peer is shared by both rounds and has an answer ready, so a request sent by mistake
    // would show in the accept count after the loop.
    ScriptPeer peer({{{sse_answer("data: {}\n\n")}}});
    for (const bool identity : {false, true}) {
        RequestConfig config = interactions_config(peer.url("/v1/interactions"));
        // Each reason is set alone, so either one must be enough to refuse. The refusal's own text
        // is not carried into the error shown.
        if (identity)
            config.identity_changed = true;
        else
            config.refusal = "account a was signed out";
        EXPECT_EQ(provider_stream_request(config, "{}", [](std::string_view) {}).error(),
                  TransportError::refused("Reconnect the Gemini Interactions account before sending another request."));
    }
    EXPECT_EQ(peer.accepts(), 0);
}

TEST(InteractionsRoad, ErrorWording)
{
    // Statuses keep their number but lose the server's body. Errors with no wording of their own,
    // such as a rejected key or an oversized answer, come out as an invalid stream.
    const std::pair<TransportError, TransportError> cases[] = {
        {TransportError::network("connection reset"),
         TransportError::network("Gemini Interactions connection failed; the request was not retried.")},
        {TransportError::http_status(500, "{\"error\":\"secret detail\"}"),
         TransportError::http_status(500, "Gemini Interactions rejected the request.")},
        {TransportError::refused("x"),
         TransportError::refused("Reconnect the Gemini Interactions account before sending another request.")},
        {TransportError::bad_answer("x"), TransportError::bad_answer("Invalid Gemini Interactions stream.")},
        {TransportError::key_rejected(401, "b", "r"), TransportError::bad_answer("Invalid Gemini Interactions stream.")},
        {TransportError::too_large("x"), TransportError::bad_answer("Invalid Gemini Interactions stream.")},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(interactions_error_text(given), shown);
}

} // namespace
} // namespace quarnel::ai::provider
