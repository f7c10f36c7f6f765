// The relay channel over a real loopback TCP pair: lines and WebSocket frames cut into
// messages, the size limits, pings answered, the outbound queue.
#include <gtest/gtest.h>

#include <thread>

#include "ai/relay/channel.h"
#include "ai/relay/connect.h"
#include "ai/relay/websocket.h"
#include "platform/loopback_listener.h"

namespace quarnel::ai::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connection and the server end of it.
struct Pair {
    // Both ends start empty because make_pair fills them at different steps: the server end when
    // the accept succeeds, the client after it.
    std::optional<RelayConnection> client;
    std::optional<platform::AcceptedConnection> server;

    // What the server end receives within a few seconds, until `count` bytes came.
    std::string server_read(size_t count)
    {
        // The result can be longer than `count`, since a whole received chunk is appended, or
        // shorter when the ten seconds run out. Callers compare the text or check its size before
        // indexing.
        std::string got;
        std::array<uint8_t, 4096> buf;
        const auto until = Clock::now() + 10s;
        while (got.size() < count && Clock::now() < until) {
            // An error or an empty read counts as nothing yet and the loop tries again, so just
            // the byte count or the deadline ends it.
            auto n = server->receive_within(buf, 100);
            if (!n || *n == 0)
                continue;
            got.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        return got;
    }
};

Pair make_pair(bool websocket)
{
    Pair pair;
    // Port 0 lets the system pick a free port, which is read back before connecting, so parallel
    // test runs do not fight over a fixed number.
    auto listener = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
    EXPECT_TRUE(listener.has_value());
    const uint16_t port = *listener->local_port();
    // The connect can finish before anyone accepts, because the system completes the TCP handshake
    // for a listening socket. That lets one thread play both ends in turn.
    auto socket = relay_tcp_connect("127.0.0.1", port, 5, true);
    EXPECT_TRUE(socket.has_value()) << socket.error().message();
    (void)listener->set_nonblocking();
    // The listener is non-blocking by now, so a connection that does not arrive ends this loop
    // after ten seconds instead of hanging the test.
    for (auto until = Clock::now() + 10s; !pair.server && Clock::now() < until;) {
        auto accepted = listener->accept_pending();
        if (accepted && *accepted)
            pair.server.emplace(std::move(**accepted));
        else
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(pair.server.has_value());
    (void)pair.server->set_blocking();
    pair.client.emplace(std::move(*socket), nullptr);
    pair.client->websocket = websocket;
    // The queue gets a second handle on the same connection, so a thread that holds just the queue
    // can still reach the connection. The shutdown test works this way, without touching the
    // client object.
    auto second = pair.client->socket.duplicate();
    EXPECT_TRUE(second.has_value());
    pair.client->outbound = std::make_shared<RelayOutbound>(std::move(*second));
    return pair;
}

// Builds one frame by hand. `first` is the raw first byte, FIN bit and opcode together, so tests
// can also build frames that break the protocol. The payload size picks the length form: 5 bytes
// give the single byte 5, while 300 bytes give 126 followed by 0x01 0x2C.
std::string server_frame(uint8_t first, std::string_view payload, bool masked = false)
{
    std::string out(1, static_cast<char>(first));
    const size_t n = payload.size();
    const char mask_bit = masked ? '\x80' : '\0';
    if (n <= 125) {
        out += static_cast<char>(n | mask_bit);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126 | mask_bit);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        // The longest form writes the size as eight bytes, highest byte first.
        out += static_cast<char>(127 | mask_bit);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    std::string body(payload);
    if (masked) {
        // The key sits between the length and the payload, and the payload is XORed with it byte
        // by byte: "ll" travels as "mn" under the key bytes 1 and 2.
        const char key[4] = {1, 2, 3, 4};
        out.append(key, 4);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(body[i] ^ key[i % 4]);
    }
    return out + body;
}

// Takes one message from what is already in the receive buffer. An empty optional means no whole
// message is there yet; an error also gives one, but fails the test first.
std::optional<std::string> take(RelayConnection& c)
{
    auto got = relay_take_message(c);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got ? *got : std::nullopt;
}

TEST(RelayChannel, LinesLoseTheirCarriageReturnAndKeepTheRest)
{
    Pair p = make_pair(false);
    // The buffer holds a line ended by CR LF, an empty line and a tail without a newline. The
    // empty line comes back as an empty message, which differs from no message, and the tail must
    // stay in the buffer for later bytes to complete.
    p.client->receive = "{\"a\":1}\r\n\n{\"b\"";
    EXPECT_EQ(take(*p.client), "{\"a\":1}");
    EXPECT_EQ(take(*p.client), "");
    EXPECT_EQ(take(*p.client), std::nullopt);
    EXPECT_EQ(p.client->receive, "{\"b\"");
}

TEST(RelayChannel, AnEndlessLineIsRefusedOnceOverTheLimit)
{
    Pair p = make_pair(false);
    // The sender needs its own thread: five mebibytes can fill the socket buffers, and the send
    // then blocks until the client reads.
    std::thread writer([&] { (void)p.server->send_all(std::string(5 * 1024 * 1024, 'x')); });
    auto got = relay_read_message(*p.client, Clock::now() + 30s);
    writer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "line too long");
    // The limit is checked against bytes already buffered, and the refused bytes are still there
    // afterwards.
    EXPECT_GT(p.client->receive.size(), RELAY_PENDING_LIMIT);
}

TEST(RelayChannel, FragmentsAssembleAndStrayContinuationsAreIgnored)
{
    Pair p = make_pair(true);
    // The first 0x80 frame is a final continuation with nothing to continue, so "stray" is
    // dropped. Then 0x01 opens a text with "he", 0x00 adds "ll" and 0x80 closes it with "o". The
    // middle piece is masked, so a masked frame from the server has to be unmasked too.
    p.client->receive = server_frame(0x80, "stray") + server_frame(0x01, "he") + server_frame(0x00, "ll", true)
                      + server_frame(0x80, "o") + server_frame(0x82, "binary") + server_frame(0x8A, "pong")
                      + server_frame(0x81, std::string(300, 'y'));
    EXPECT_EQ(take(*p.client), "hello");
    // The binary and pong frames are passed over within this one call, which goes on to the next
    // text.
    EXPECT_EQ(take(*p.client), std::string(300, 'y'));
    EXPECT_EQ(take(*p.client), std::nullopt);
}

TEST(RelayChannel, BadFramesFailAsSoonAsTheirHeaderShows)
{
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The strings with zero bytes inside need an explicit length, or the literal would end at the
    // first zero. 0xC1 sets a reserved bit, 0x83 is an unassigned opcode, 0x89 is a ping one byte
    // too long and 0x09 a ping without the final bit. The ten-byte case declares 0x400001, or
    // 4194305 bytes, and carries no payload, so the header alone must refuse it. A close frame
    // reads like a closed connection.
    const Case cases[] = {
        {std::string("\xC1\x7F", 2), "unsupported WebSocket RSV bits"},
        {std::string("\x83\x00", 2), "unsupported WebSocket opcode"},
        {server_frame(0x89, std::string(126, 'p')), "RFC 6455 §5.5 control frame must be final and <= 125 bytes"},
        {std::string("\x09\x00", 2), "RFC 6455 §5.5 control frame must be final and <= 125 bytes"},
        {std::string("\x81\x7F\x00\x00\x00\x00\x00\x40\x00\x01", 10), "WebSocket frame exceeds limit"},
        {server_frame(0x88, ""), "unexpected end of stream"},
    };
    for (const Case& c : cases) {
        Pair p = make_pair(true);
        p.client->receive = c.bytes;
        auto got = relay_take_message(*p.client);
        ASSERT_FALSE(got.has_value()) << c.message;
        EXPECT_EQ(got.error().message(), c.message);
    }
}

TEST(RelayChannel, PingFramesAndPingTextsAreAnsweredNotReturned)
{
    Pair p = make_pair(true);
    // 125 bytes is the most a control frame may carry, so the answer is tested at its largest
    // size.
    const std::string payload(125, 'q');
    // The third text differs from a ping by one letter. It must be returned, which shows that the
    // match is on the whole string.
    ASSERT_TRUE(p.server->send_all(server_frame(0x89, payload) + server_frame(0x81, R"({"id":2,"op":"ping"})")
                                   + server_frame(0x81, R"({"op":"pingy"})")).has_value());
    auto got = relay_read_message(*p.client, Clock::now() + 10s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, R"({"op":"pingy"})");
    // A masked pong frame of the same payload, then a text frame {"op":"pong"}.
    const std::string pong = p.server_read(2 + 4 + 125 + 2 + 4 + 13);
    ASSERT_GE(pong.size(), 131u);
    EXPECT_EQ(static_cast<uint8_t>(pong[0]), 0x8A);
    EXPECT_EQ(static_cast<uint8_t>(pong[1]), 0x80 | 125);
    std::string unmasked;
    // The mask key is in bytes 2 to 5 and the payload starts at byte 6.
    for (size_t i = 0; i < 125; ++i)
        unmasked += static_cast<char>(pong[6 + i] ^ pong[2 + i % 4]);
    EXPECT_EQ(unmasked, payload);
    // The pong takes 2 + 4 + 125 = 131 bytes, so index 131 is the first byte of the next frame, a
    // final text.
    EXPECT_EQ(static_cast<uint8_t>(pong[131]), 0x81);
}

TEST(RelayChannel, PingIsTheOpStringAnywhereAmongTheKeys)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"op":"ping"})", true},
        {" \t\r\n{\"a\":[1,{\"op\":\"x\"}],\"op\":\"p\\u0069ng\",\"b\":", true},
        {R"({"op":"pingpong"})", false},
        {R"({"op":["ping"]})", false},
        {R"({"a":tru,"op":"ping"})", false},
        {R"(["op","ping"])", false},
        {"", false},
    };
    for (const auto& [text, ping] : cases)
        EXPECT_EQ(relay_is_ping(text), ping) << text;
}

TEST(RelayChannel, QueuedTextsLeaveInOrderWhileTheReaderWaits)
{
    Pair p = make_pair(false);
    ASSERT_TRUE(relay_outbound_push(*p.client->outbound, R"({"op":"a"})").has_value());
    ASSERT_TRUE(relay_outbound_push(*p.client->outbound, R"({"op":"b"})").has_value());
    std::thread reader([&] { (void)relay_read_message(*p.client, Clock::now() + 2s); });
    // Both texts were queued before the reader started and nothing else drains the queue, so the
    // waiting read is what sends them. Two lines of 11 bytes make 22.
    EXPECT_EQ(p.server_read(22), "{\"op\":\"a\"}\n{\"op\":\"b\"}\n");
    ASSERT_TRUE(p.server->send_all("{\"op\":\"done\"}\n").has_value());
    reader.join();
}

TEST(RelayChannel, TheQueueRefusesWhenFullAndAfterShutdown)
{
    Pair p = make_pair(false);
    // No thread drains this queue, so it fills to exactly the limit and the next push is refused
    // at once instead of waiting.
    for (size_t i = 0; i < RELAY_OUTBOUND_LIMIT; ++i)
        ASSERT_TRUE(relay_outbound_push(*p.client->outbound, "x").has_value());
    auto full = relay_outbound_push(*p.client->outbound, "x");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "peer relay outbound queue full");
    relay_outbound_shutdown(*p.client->outbound);
    // The queue is still full here, so this error shows that being closed is reported ahead of
    // being full.
    auto closed = relay_outbound_push(*p.client->outbound, "x");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message(), "broken pipe");
}

TEST(RelayChannel, AShutdownFromAnotherThreadEndsABlockedRead)
{
    Pair p = make_pair(false);
    auto outbound = p.client->outbound;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        relay_outbound_shutdown(*outbound);
    });
    // The twenty seconds are a backstop: the expected error is the end of the stream, not a
    // timeout, so the shutdown itself must wake the read.
    auto got = relay_read_message(*p.client, Clock::now() + 20s);
    stopper.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "unexpected end of stream");
}

// A close that waits for the owner: the text queued before it is written by the owner's next
// drain, and the wait ends then; with no owner draining, the wait ends at its limit.
TEST(RelayChannel, ACloseWaitsForTheOwnerToWriteWhatWasQueued)
{
    Pair p = make_pair(false);
    auto outbound = p.client->outbound;
    ASSERT_TRUE(relay_outbound_push(*outbound, "{\"op\":\"bye\"}").has_value());
    bool written = false;
    std::thread closer([&] { written = relay_outbound_close_written(*outbound, 10s); });
    // Waiting for the flag makes the drain run after the close has begun, which proves that
    // closing keeps the text already queued.
    while (!outbound->closed.load())
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(relay_drain_outbound(*p.client).has_value());
    closer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(p.server_read(13), "{\"op\":\"bye\"}\n");
    EXPECT_FALSE(relay_outbound_push(*outbound, "late").has_value()) << "a closed queue takes nothing more";

    Pair idle = make_pair(false);
    ASSERT_TRUE(relay_outbound_push(*idle.client->outbound, "{\"op\":\"bye\"}").has_value());
    EXPECT_FALSE(relay_outbound_close_written(*idle.client->outbound, 30ms));
}

TEST(RelayChannel, TheDeadlineEndsAQuietRead)
{
    Pair p = make_pair(false);
    auto got = relay_read_message(*p.client, Clock::now() + 100ms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::TimedOut);
}

TEST(RelayChannel, SentTextsAreLinesOrMaskedFinalTextFrames)
{
    for (const bool websocket : {false, true}) {
        Pair p = make_pair(websocket);
        const std::string text(200, 'z');
        ASSERT_TRUE(relay_send_text(*p.client, text).has_value());
        // 200 bytes are too many for the one-byte length, so the frame has 2 header, 2 length and
        // 4 key bytes, 208 in all. As a line it is 200 plus the newline.
        const std::string got = p.server_read(websocket ? 2 + 2 + 4 + 200 : 201);
        if (!websocket) {
            EXPECT_EQ(got, text + "\n");
            continue;
        }
        ASSERT_EQ(got.size(), 208u);
        EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x81);
        EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x80 | 126);
        std::string unmasked;
        for (size_t i = 0; i < 200; ++i)
            unmasked += static_cast<char>(got[8 + i] ^ got[4 + i % 4]);
        EXPECT_EQ(unmasked, text);
    }
}

} // namespace
} // namespace quarnel::ai::relay
