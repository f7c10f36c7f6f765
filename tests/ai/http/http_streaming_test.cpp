// The streaming POST and its answer reader against a scripted Python server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/http/streaming.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;
using quarnel::test::ScriptPeer;
using quarnel::test::ScriptStep;
using OutcomeKind = StreamOutcome::Kind;

// Holds what one call returned and what its sink received. The pieces stay separate so that a test
// can count them; all() joins them where the split, which depends on how the bytes arrived, does
// not matter.
struct Streamed {
    StreamOutcome outcome;
    std::vector<std::string> pieces;
    std::string all() const
    {
        std::string s;
        for (const auto& p : pieces)
            s += p;
        return s;
    }
};

// Runs one streaming POST and collects the result. The sink stores a piece before deciding whether
// to go on, so stop_after = 1 keeps the first piece and then returns false, since 1 < 1 fails. The
// default SIZE_MAX lets the answer run to its end.
Streamed post(HttpClient& client, std::string_view body = "{}", size_t stop_after = SIZE_MAX)
{
    Streamed out;
    // This has to be read before the call, which may open or drop the connection and so change the
    // answer.
    const bool reused = client.connection.has_value();
    out.outcome = http_post_streaming(client, {}, body, reused, [&](std::string_view piece) {
        out.pieces.emplace_back(piece);
        return out.pieces.size() < stop_after;
    });
    return out;
}

HttpClient streaming_client_for(const ScriptPeer& peer) { return *http_client_new(peer.url("/v1/stream")); }

// Chunk sizes are hexadecimal: 1 byte and then 10, which is 16, give the 17 bytes of the name. A
// decimal reading would take 10 and lose its place. The blanks around t-1 are there to be trimmed.
const std::string CHUNKED_17 = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nx-ratelimit-remaining-requests: 9\r\n"
                               "x-cloudaicompanion-trace-id:  t-1 \r\n\r\n1\r\na\r\n10\r\nbbbbbbbbbbbbbbbb\r\n0\r\n\r\n";

TEST(StreamingPost, ChunkedAnswerReachesTheSinkAndKeepsTheConnection)
{
    // One connection with two answers in its script: the first comes whole, the second byte by
    // byte, so chunk-size lines and headers arrive in fragments.
    ScriptPeer peer({{{CHUNKED_17}, {.reply = CHUNKED_17, .dribble = true}}});
    HttpClient client = streaming_client_for(peer);
    for (int i = 0; i < 2; ++i) {
        const Streamed s = post(client);
        EXPECT_EQ(s.outcome.kind, OutcomeKind::Completed) << (s.outcome.error ? s.outcome.error->text : "");
        EXPECT_EQ(s.all(), "a" + std::string(16, 'b'));
        EXPECT_TRUE(client.connection.has_value());
        EXPECT_EQ(client.rate_limits.requests_remaining, 9u);
        EXPECT_EQ(client.trace_id, "t-1");
    }
    // A single accept for two requests proves that the second one travelled on the kept
    // connection.
    EXPECT_EQ(peer.accepts(), 1);
    const std::string head = peer.requests().at(0).head;
    EXPECT_NE(head.find("content-type: application/json\r\naccept: text/event-stream\r\nuser-agent: quarnel/"),
              std::string::npos) << head;
    // Two is the length of the default body "{}".
    EXPECT_NE(head.find("content-length: 2\r\n"), std::string::npos);
}

TEST(StreamingPost, ErrorStatusesCarryTheirBodyAndRetryDelay)
{
    struct Case {
        const char* name;
        std::string reply;
        uint16_t status;
        std::string body;
        std::optional<uint32_t> retry;
    };
    const std::string long_body(10000, 'e');
    // Error bodies are cut at 4096 bytes and end in an ellipsis. In the last case 4095 letters are
    // followed by a two-byte character, so the limit falls between its bytes; the cut moves back
    // to 4095 to keep the text valid UTF-8. With no retry-after header, the delay comes from the
    // body, here 7 seconds.
    const Case cases[] = {
        {"retry-after header", "HTTP/1.1 429 Too Many\r\nretry-after: 20\r\ncontent-length: 4\r\n\r\nslow", 429, "slow", 20},
        {"retry delay in the body", "HTTP/1.1 429 Too Many\r\ncontent-length: 21\r\n\r\n{\"retryDelay\": \"7s\"}\n", 429,
         "{\"retryDelay\": \"7s\"}\n", 7},
        {"long body cut", "HTTP/1.1 500 Oops\r\ncontent-length: 10000\r\n\r\n" + long_body, 500,
         std::string(4096, 'e') + "\xE2\x80\xA6", std::nullopt},
        {"cut inside a character", "HTTP/1.1 500 Oops\r\ncontent-length: 4098\r\n\r\n" + std::string(4095, 'e') + "\xC3\xA9" "e",
         500, std::string(4095, 'e') + "\xE2\x80\xA6", std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptPeer peer({{{c.reply}}});
        HttpClient client = streaming_client_for(peer);
        // A value set on the client overrides the environment variable, so these cases do not
        // depend on the environment they run in.
        client.stream_idle_timeout = 10s;
        const Streamed s = post(client);
        EXPECT_EQ(s.outcome.kind, OutcomeKind::Failed) << c.name;
        ASSERT_TRUE(s.outcome.error.has_value()) << c.name;
        EXPECT_EQ(*s.outcome.error, TransportError::http_status(c.status, c.body)) << c.name;
        // The body of a failed answer goes into the error and must not reach the sink, which would
        // take it for streamed content.
        EXPECT_TRUE(s.pieces.empty()) << c.name;
        EXPECT_EQ(client.retry_after_secs, c.retry) << c.name;
    }
}

TEST(StreamingPost, StopsAndClosingRules)
{
    // A sink that stops after the first piece: the connection closes, nothing is recorded.
    {
        // Sent byte by byte, the answer is still under way when the sink stops it after the first
        // piece.
        ScriptPeer peer({{{.reply = CHUNKED_17, .dribble = true}}});
        HttpClient client = streaming_client_for(peer);
        const Streamed s = post(client, "{}", 1);
        // A stop asked for by the sink counts as Completed, not as a failure, and leaves no error
        // to report.
        EXPECT_EQ(s.outcome.kind, OutcomeKind::Completed);
        EXPECT_EQ(s.pieces.size(), 1u);
        EXPECT_FALSE(client.connection.has_value());
        EXPECT_TRUE(client.rate_limits.empty());
    }
    // "connection: close" and bytes after the answer both close the connection.
    for (const std::string reply : {"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\ncontent-length: 2\r\n\r\nok",
                                    "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nokSTRAY"}) {
        ScriptPeer peer({{{reply}}, {{reply}}});
        HttpClient client = streaming_client_for(peer);
        const Streamed s = post(client);
        EXPECT_EQ(s.outcome.kind, OutcomeKind::Completed);
        EXPECT_EQ(s.all(), "ok");
        // The word CLOSE is matched in any case. In the other answer "ok" uses up the stated
        // length of 2, and the stray bytes would be read as the start of the next answer if the
        // connection were kept.
        EXPECT_FALSE(client.connection.has_value()) << reply;
    }
    // A flag set before the call sends nothing.
    {
        ScriptPeer peer({{{CHUNKED_17}}});
        HttpClient client = streaming_client_for(peer);
        client.stop = std::make_shared<std::atomic<bool>>(true);
        EXPECT_EQ(post(client).outcome.kind, OutcomeKind::Completed);
        // Not even a connection is opened, so the check of the flag comes before connecting.
        EXPECT_EQ(peer.accepts(), 0);
    }
}

TEST(StreamingPost, StaleReusedConnectionIsResentOnceByTheCaller)
{
    // The first connection answers in full and then closes its sending side; the second serves the
    // repeated request.
    ScriptPeer peer({{{.reply = CHUNKED_17, .half_close = true}}, {{CHUNKED_17}}});
    HttpClient client = streaming_client_for(peer);
    ASSERT_EQ(post(client).outcome.kind, OutcomeKind::Completed);
    // The client cannot know yet that the peer has finished, so it still holds the connection. The
    // next post therefore passes reused as true, which the Stale outcome depends on.
    ASSERT_TRUE(client.connection.has_value());
    const Streamed stale = post(client);
    EXPECT_EQ(stale.outcome.kind, OutcomeKind::Stale);
    EXPECT_EQ(*stale.outcome.error, TransportError::network("the connection closed before an answer"));
    // The call does not resend by itself: the caller drops the dead connection and posts again,
    // this time with reused false. Two accepts in all confirm that nothing was resent in between.
    client.connection.reset();
    const Streamed again = post(client);
    EXPECT_EQ(again.outcome.kind, OutcomeKind::Completed);
    EXPECT_EQ(peer.accepts(), 2);
}

TEST(StreamingPost, AnswersThatEndEarly)
{
    // The first answer stops after 3 of 10 promised bytes, the second inside its status line, and
    // each has its own message.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc", "the connection dropped in the middle of the answer"},
        {"HTTP/1.1 200 O", "the connection closed inside the answer's headers"},
    };
    for (const auto& [reply, text] : cases) {
        ScriptPeer peer({{{.reply = reply, .close = true}}});
        HttpClient client = streaming_client_for(peer);
        const Streamed s = post(client);
        EXPECT_EQ(s.outcome.kind, OutcomeKind::Failed) << text;
        EXPECT_EQ(*s.outcome.error, TransportError::network(text));
    }
    // An HTTP/1.0 answer without a length ends where the connection closes, so the same close that
    // was an error above is the proper end here.
    ScriptPeer peer({{{.reply = "HTTP/1.0 200 OK\r\n\r\nuntil the end", .close = true}}});
    HttpClient client = streaming_client_for(peer);
    const Streamed s = post(client);
    EXPECT_EQ(s.outcome.kind, OutcomeKind::Completed);
    EXPECT_EQ(s.all(), "until the end");
}

TEST(StreamingPost, SilenceOverTheIdleTimeOut)
{
    ScriptPeer peer({{ScriptStep{.silent = true}}});
    HttpClient client = streaming_client_for(peer);
    // The limit is repeated in the message as "1 s", so changing it means changing the expected
    // text.
    client.stream_idle_timeout = 1s;
    const Streamed s = post(client);
    EXPECT_EQ(s.outcome.kind, OutcomeKind::Failed);
    EXPECT_EQ(*s.outcome.error, TransportError::network("the provider sent nothing for 1 s: the stream is dropped"));
}

TEST(StreamIdleTimeout, EnvironmentValues)
{
    // The variable is in milliseconds and falls back to 300 s when it is unset, empty, zero,
    // negative, not a number or too large; the 20 digits at the end exceed 64 bits. Surrounding
    // blanks and a plus sign are accepted, so " +1500 " gives 1500 ms.
    const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
        {nullptr, 300s}, {"", 300s}, {"0", 300s}, {"-5", 300s}, {"abc", 300s}, {"\xff", 300s}, {"+", 300s},
        {" +1500 ", 1500ms}, {"250", 250ms}, {"99999999999999999999", 300s},
    };
    HttpClient client = *http_client_new("http://127.0.0.1/");
    for (const auto& [value, expected] : cases) {
        // A null pointer stands for the unset variable. It cannot be passed to setenv, and it
        // needs its own word in the failure message too.
        if (value)
            setenv("QUARNEL_STREAM_IDLE_MS", value, 1);
        else
            unsetenv("QUARNEL_STREAM_IDLE_MS");
        EXPECT_EQ(stream_idle_timeout_for(client), expected) << (value ? value : "unset");
    }
    // The variable still holds the last case, which gives 300 s, so getting 2 s shows that the
    // client's own value is preferred.
    client.stream_idle_timeout = 2s;
    EXPECT_EQ(stream_idle_timeout_for(client), 2s);
    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later.
    unsetenv("QUARNEL_STREAM_IDLE_MS");
}

} // namespace
} // namespace quarnel::ai::http
