// The HTTP/1.1 client against a scripted Python server: reuse, framing, closing rules and the
// single resend of a stale kept-alive connection.
#include <gtest/gtest.h>

#include <thread>

#include "ai/http/client.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;
using quarnel::test::ScriptPeer;
using quarnel::test::ScriptStep;

// Scripted answer that permits reuse: HTTP/1.1 keeps a connection open by default, and the length
// of 2 covers exactly the bytes "ok", so nothing is left over. The tests put it in scripts whose
// outer list is one entry per connection and whose inner list is one step per request. They then
// compare the server's count of accepted connections with whether the client still holds one,
// which tells reuse, reconnect and resend apart.
const std::string OK_KEEP = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok";

HttpClient client_for(const ScriptPeer& peer, const std::string& path = "/")
{
    auto client = http_client_new(peer.url(path));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// Sends one request with a 10 second limit and, unless told otherwise, a body limit of 1 << 20 =
// 1048576 bytes. Tests that need a progress callback or another timeout call http_request
// directly.
HttpResult<HttpResponse> send(HttpClient& client, std::string_view method, std::string_view body = {},
                              const HeaderList& headers = {}, uint64_t limit = 1 << 20)
{
    return http_request(client, {.method = method, .headers = headers, .body = body, .body_limit = limit}, 10s);
}

// All three answers are scripted on one connection, and the accept count of 1 proves the client
// never opened another. Checking the held connection inside the loop shows which request lost it
// if reuse breaks.
TEST(HttpClient, KeptAliveConnectionCarriesTheNextRequests)
{
    ScriptPeer peer({{{OK_KEEP}, {OK_KEEP}, {OK_KEEP}}});
    HttpClient client = client_for(peer, "/p?q=1");
    for (int i = 0; i < 3; ++i) {
        const auto answer = send(client, "GET");
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->body, "ok");
        EXPECT_TRUE(client.connection.has_value());
    }
    EXPECT_EQ(peer.accepts(), 1);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The head is compared byte for byte, so order matters too: host, the default headers, then
    // the length. The port appears because it is not the default one, and a GET without a body
    // still sends content-length: 0.
    EXPECT_EQ(requests[0].head, "GET /p?q=1 HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(peer.port()) +
                                    "\r\naccept: */*\r\nuser-agent: " + user_agent_text() +
                                    "\r\ncontent-length: 0\r\n\r\n");
    EXPECT_TRUE(client.last_peer.has_value());
}

// In these cases the answer itself is good and must be returned, yet the connection may not carry
// another request. The second round proves it: the client has to connect again, which makes two
// accepts.
TEST(HttpClient, AnswersThatForbidReuseCloseTheConnection)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
    };
    // The first case also checks that the header name and its value match in any letter case. The
    // last one declares 2 bytes but sends 7, and the surplus EXTRA must neither join the body nor
    // be taken for the start of the next answer.
    const Case cases[] = {
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: Close\r\ncontent-length: 2\r\n\r\nok", "ok"},
        {"HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nok", "ok"},
        {"bytes after the answer", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nokEXTRA", "ok"},
    };
    for (const Case& c : cases) {
        // The script lists one connection, and the test relies on the peer giving the same reply
        // to the second connection as well.
        ScriptPeer peer({{{c.reply}}});
        HttpClient client = client_for(peer);
        for (int i = 0; i < 2; ++i) {
            const auto answer = send(client, "GET");
            ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text;
            EXPECT_EQ(answer->body, c.body) << c.name;
            EXPECT_FALSE(client.connection.has_value()) << c.name;
        }
        EXPECT_EQ(peer.accepts(), 2) << c.name;
    }
}

TEST(HttpClient, AnswersThatAllowReuseKeepTheConnection)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
        uint16_t status;
    };
    // Reuse requires that the client stops reading exactly where the answer ends. A 204 has no
    // body, so waiting for its declared 10 bytes would hang. The chunked case carries 0x1A = 26
    // letters plus 1 byte, 27 in all, and its trailer must be consumed or it would be read as the
    // head of the second answer.
    const Case cases[] = {
        {"a connection list", "HTTP/1.1 200 OK\r\nconnection: close, keep-alive\r\ncontent-length: 2\r\n\r\nok", "ok", 200},
        {"204 with a length", "HTTP/1.1 204 No Content\r\ncontent-length: 10\r\n\r\n", "", 204},
        {"interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + OK_KEEP, "ok", 200},
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1A;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n"
         "1;x\r\n!\r\n0\r\nx-sum: 27\r\n\r\n",
         "abcdefghijklmnopqrstuvwxyz!", 200},
    };
    for (const Case& c : cases) {
        // Both replies sit on the same connection, so the second round also shows that the first
        // answer left no bytes behind.
        ScriptPeer peer({{{c.reply}, {c.reply}}});
        HttpClient client = client_for(peer);
        for (int i = 0; i < 2; ++i) {
            const auto answer = send(client, "GET");
            ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text;
            EXPECT_EQ(answer->status, c.status) << c.name;
            EXPECT_EQ(answer->body, c.body) << c.name;
        }
        EXPECT_EQ(peer.accepts(), 1) << c.name;
    }
}

TEST(HttpClient, BodyUntilCloseAndHeadArrivingByteByByte)
{
    // The first reply has no length, so its body ends when the server closes, and that connection
    // cannot be used again. The second reply is therefore scripted on a connection of its own,
    // where it trickles in and the head has to be put together from many reads.
    ScriptPeer peer({{{.reply = "HTTP/1.0 200 OK\r\nx-a: 1\r\n\r\nthe whole rest", .close = true}},
                     {{.reply = OK_KEEP, .dribble = true}}});
    HttpClient client = client_for(peer);
    auto answer = send(client, "GET");
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->body, "the whole rest");
    const HeaderList expected = {{"x-a", "1"}};
    EXPECT_EQ(answer->headers, expected);
    answer = send(client, "GET");
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->body, "ok");
}

TEST(HttpClient, StaleKeptConnectionIsResentOnceForIdempotentMethods)
{
    for (const char* method : {"GET", "HEAD", "PUT"}) {
        // The server ends the kept connection while it is idle.
        ScriptPeer peer({{{.reply = OK_KEEP, .half_close = true}}, {{OK_KEEP}}});
        HttpClient client = client_for(peer);
        ASSERT_TRUE(send(client, "GET").has_value());
        // The client must still hold the connection at this point. Otherwise the second accept
        // would come from an ordinary new connection and the stale case would go untested.
        ASSERT_TRUE(client.connection.has_value());
        const auto answer = send(client, method);
        ASSERT_TRUE(answer.has_value()) << method << ": " << answer.error().text;
        EXPECT_EQ(peer.accepts(), 2) << method;
        // Connections are numbered from 0, so 1 means the last request arrived on the fresh
        // connection.
        EXPECT_EQ(peer.requests().back().conn, 1) << method;
    }
}

// Bytes that arrive before a request is sent cannot answer it. If the client read them as the
// reply, the body would be "forged" instead of "ok". POST is expected to succeed here as well,
// unlike the POST on a half-closed connection in the next test, whose failure is returned.
TEST(HttpClient, BytesThatCameWhileTheConnectionWasIdleAreNoAnswer)
{
    const std::string forged = "HTTP/1.1 200 OK\r\ncontent-length: 6\r\n\r\nforged";
    for (const char* method : {"GET", "POST"}) {
        ScriptPeer peer({{{.reply = OK_KEEP, .unasked = forged}}, {{OK_KEEP}}});
        HttpClient client = client_for(peer);
        ASSERT_TRUE(send(client, "GET").has_value());
        ASSERT_TRUE(client.connection.has_value());
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Waits up to 10 seconds for the unasked bytes to reach the client's socket. Sending
        // earlier would race with them, and the test could pass without meeting the case. The
        // assertion after the loop tells their arrival from a timeout.
        while (!client.connection->socket().has_unread_bytes() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client.connection->socket().has_unread_bytes()) << method;
        const auto answer = send(client, method, "{}");
        ASSERT_TRUE(answer.has_value()) << method << ": " << answer.error().text;
        EXPECT_EQ(answer->body, "ok") << method;
        EXPECT_EQ(peer.accepts(), 2) << method;
        EXPECT_EQ(peer.requests().back().conn, 1) << method;
    }
}

TEST(HttpClient, StaleFailuresThatAreNotResent)
{
    // POST on a stale connection: the failure is returned.
    {
        // A good answer waits on a second connection, so a POST that was wrongly resent would
        // succeed and be noticed. The server may already have acted on a POST, which is why
        // repeating it is not harmless.
        ScriptPeer peer({{{.reply = OK_KEEP, .half_close = true}}, {{OK_KEEP}}});
        HttpClient client = client_for(peer);
        ASSERT_TRUE(send(client, "GET").has_value());
        const auto answer = send(client, "POST", "{}");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TransportError::network("the connection closed before the answer's headers"));
        EXPECT_EQ(peer.accepts(), 1);
        EXPECT_FALSE(client.connection.has_value());
    }
    // The fresh connection of the resend fails the same way: no third attempt.
    {
        // The second connection closes without sending a byte. Two accepts mean the first try and
        // one resend; a further attempt would raise the count to 3.
        ScriptPeer peer({{{.reply = OK_KEEP, .half_close = true}}, {{.reply = "", .half_close = true}}});
        HttpClient client = client_for(peer);
        ASSERT_TRUE(send(client, "GET").has_value());
        const auto answer = send(client, "GET");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TransportError::network("the connection closed before the answer's headers"));
        EXPECT_EQ(peer.accepts(), 2);
    }
    // Part of the answer arrived: never resent, whatever the method.
    {
        // The head promises 10 bytes and 3 arrive before the close. This is a GET on a reused
        // connection, so the bytes already received are what rules out the resend, and the count
        // stays at 1.
        ScriptPeer peer({{{OK_KEEP}, {.reply = "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc", .close = true}}});
        HttpClient client = client_for(peer);
        ASSERT_TRUE(send(client, "GET").has_value());
        const auto answer = send(client, "GET");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TransportError::network("the connection dropped in the middle of the answer"));
        EXPECT_EQ(peer.accepts(), 1);
    }
    // Only part of the head arrived.
    {
        // The close comes in the middle of a header line, and the error text differs from the one
        // for a connection that closed before sending anything.
        ScriptPeer peer({{{.reply = "HTTP/1.1 200 OK\r\ncontent-le", .close = true}}});
        HttpClient client = client_for(peer);
        const auto answer = send(client, "GET");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TransportError::network("the connection closed inside the answer's headers"));
    }
}

TEST(HttpClient, LimitsAndRefusalsBeforeAnythingIsSent)
{
    // The body is one byte over the limit of 65536 passed below, which pins the edge of the check.
    ScriptPeer peer({{{"HTTP/1.1 200 OK\r\ncontent-length: 65537\r\n\r\n" + std::string(65537, 'x')}}});
    HttpClient client = client_for(peer);
    auto answer = send(client, "GET", {}, {}, 65536);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), TransportError::bad_answer("a body over 65536 bytes"));

    // A line feed inside a value would end the header line early and let the rest pass as a line
    // of its own, so the request is refused as a whole.
    const HeaderList bad = {{"x", "a\nb"}};
    answer = send(client, "GET", {}, bad);
    EXPECT_EQ(answer.error(), TransportError::bad_answer("invalid HTTP method or request header"));
    // The largest nanosecond count added to the current time does not fit in a time point, so this
    // timeout is refused rather than left to overflow.
    answer = http_request(client, {.method = "GET", .headers = {}, .body = {}, .body_limit = 1},
                          std::chrono::nanoseconds::max());
    EXPECT_EQ(answer.error(), TransportError::network(TEXT_TIMEOUT_TOO_LARGE));
    // The one accept belongs to the oversized answer. Neither of the refused requests opened a
    // connection.
    EXPECT_EQ(peer.accepts(), 1);
}

TEST(HttpClient, LargeBodiesAndProgress)
{
    const std::string body(200000, 'p');
    ScriptPeer peer({{{"HTTP/1.1 200 OK\r\ncontent-length: 200000\r\n\r\n" + body}}});
    HttpClient client = client_for(peer);
    uint64_t last = 0;
    std::optional<uint64_t> total;
    int calls = 0;
    // At 100000 bytes the upload is above the 65536 up to which request_head_write joins the body
    // to the head. The length the server counted, checked at the end, shows that all of it went
    // out.
    const std::string upload(100000, 'u');
    const HeaderList headers;
    const auto answer = http_request(client, {.method = "POST", .headers = headers, .body = upload, .body_limit = 1 << 20},
                                     10s, [&](uint64_t received, std::optional<uint64_t> length) {
                                         // Progress reports a running total, not the size of each
                                         // piece, so it may repeat a value but never fall. It has
                                         // to end at the full 200000, and more than one call shows
                                         // that it is reported during the read.
                                         EXPECT_GE(received, last);
                                         last = received;
                                         total = length;
                                         ++calls;
                                     });
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->body, body);
    EXPECT_EQ(last, 200000u);
    EXPECT_EQ(total, 200000u);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(peer.requests().at(0).body_length, 100000u);
}

TEST(HttpClient, SilentServerEndsAtTheDeadlineOrTheCancelFlag)
{
    {
        ScriptPeer peer({{ScriptStep{.silent = true}}});
        HttpClient client = client_for(peer);
        const HeaderList none;
        const auto answer = http_request(client, {.method = "GET", .headers = none, .body = {}, .body_limit = 10}, 1500ms);
        EXPECT_EQ(answer.error(), TransportError::network(TEXT_DEADLINE));
    }
    {
        ScriptPeer peer({{ScriptStep{.silent = true}}});
        HttpClient client = client_for(peer);
        // The flag is shared between the client and the thread that sets it, and it starts as
        // false so that the request can begin.
        client.cancel = std::make_shared<std::atomic<bool>>(false);
        std::thread canceller([&] {
            // Cancel once the server holds the request, so the client is waiting for the answer.
            for (int i = 0; i < 1000 && peer.requests().empty(); ++i)
                std::this_thread::sleep_for(10ms);
            client.cancel->store(true);
        });
        const auto answer = send(client, "GET");
        // The thread uses peer and client by reference and must be joined before they go out of
        // scope; destroying a std::thread that is still joinable ends the program.
        canceller.join();
        EXPECT_EQ(answer.error(), TransportError::network(TEXT_CANCELLED));
        EXPECT_FALSE(client.connection.has_value());
    }
}

// The end of an answer is a wait like any other: a cancel that comes with its last bytes ends the
// request, whether the answer's length or the end of the connection ended it.
TEST(HttpClient, ACancelThatComesWithTheLastBytesEndsTheRequest)
{
    const ScriptStep replies[] = {{.reply = OK_KEEP}, {.reply = "HTTP/1.0 200 OK\r\n\r\nto the end", .close = true}};
    for (const ScriptStep& reply : replies) {
        SCOPED_TRACE(reply.reply);
        ScriptPeer peer({{reply}});
        HttpClient client = client_for(peer);
        client.cancel = std::make_shared<std::atomic<bool>>(false);
        const HeaderList none;
        const auto answer = http_request(client, {.method = "GET", .headers = none, .body = {}, .body_limit = 1 << 20},
                                         10s, [&](uint64_t received, std::optional<uint64_t>) {
                                             // The flag is set from inside the progress callback,
                                             // once body bytes have been counted. The guard on 0
                                             // keeps a call made before any body from cancelling
                                             // too early, which would test a different wait.
                                             if (received > 0)
                                                 client.cancel->store(true);
                                         });
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TransportError::network(TEXT_CANCELLED));
        EXPECT_FALSE(client.connection.has_value());
    }
}

// Unlike cancel, a stop flag that is already set lets the request finish. It only keeps the
// connection from being held afterwards. Both answers are scripted on one connection, so the 2
// accepts show that the client dropped it and not that the script forced a reconnect.
TEST(HttpClient, StopFlagReturnsTheAnswerButDropsTheConnection)
{
    ScriptPeer peer({{{OK_KEEP}, {OK_KEEP}}});
    HttpClient client = client_for(peer);
    client.stop = std::make_shared<std::atomic<bool>>(true);
    const auto answer = send(client, "GET");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(client.connection.has_value());
    ASSERT_TRUE(send(client, "GET").has_value());
    EXPECT_EQ(peer.accepts(), 2);
}

// The port was picked because it is free, so connecting fails at once, and the error carries the
// operating system's own words for a refused connection.
TEST(HttpClient, NothingListeningIsANetworkErrorWithTheSystemText)
{
    auto client = http_client_new("http://127.0.0.1:" + std::to_string(quarnel::test::free_tcp_port()) + "/");
    ASSERT_TRUE(client.has_value());
    const HeaderList none;
    const auto answer = http_request(*client, {.method = "GET", .headers = none, .body = {}, .body_limit = 10}, 5s);
    EXPECT_EQ(answer.error(), TransportError::network("Connection refused"));
}

TEST(HttpClient, AdoptingAWarmedConnectionNeedsTheSameOrigin)
{
    ScriptPeer peer({{{OK_KEEP}}});
    // Builds a client for the URL and opens its connection without sending a request, so the peer
    // counts an accept but no request.
    const auto warmed_for = [&](const std::string& url) {
        HttpClient warmed = *http_client_new(url);
        const RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + 5s};
        auto connection = http_client_open_connection(warmed, deadline);
        EXPECT_TRUE(connection.has_value());
        warmed.connection.emplace(std::move(*connection));
        return warmed;
    };
    HttpClient client = client_for(peer, "/a");
    http_client_adopt_connection(client, warmed_for("http://localhost:" + std::to_string(peer.port()) + "/b"));
    EXPECT_FALSE(client.connection.has_value());
    http_client_adopt_connection(client, warmed_for(peer.url("/other")));
    ASSERT_TRUE(client.connection.has_value());
    ASSERT_TRUE(send(client, "GET").has_value());
    // Connection 0 was the rejected localhost one and 1 is the adopted one. Had the client ignored
    // the adopted connection and opened its own, the number would be 2.
    EXPECT_EQ(peer.requests().back().conn, 1);
}

} // namespace
} // namespace quarnel::ai::http
