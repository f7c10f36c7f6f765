// The one-stream HTTP/2 client against a scripted loopback server: frame rules and their
// failures, flow control both ways, the request head, resets and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "ai/h2/connection.h"
#include "platform/loopback_listener.h"
#include "platform/socket.h"
#include "tests/ai/h2/h2_fake_peer.h"

namespace quarnel::ai::h2 {
namespace {

using quarnel::test::h2_frame;
using quarnel::test::h2_setting;
using quarnel::test::h2_u32;
using quarnel::test::H2FakePeer;

// The order gives the values 0 to 9, which are HTTP/2's frame type numbers, so a name must not be
// moved or inserted. The tests use them to build frames and to check the type of received ones.
enum : uint8_t { DATA, HEADERS, PRIORITY, RST, SETTINGS, PUSH, PING, GOAWAY, WINDOW, CONT };
const std::string STATUS_200 = "\x88"; // indexed :status 200
// A complete answer head on stream 1 that leaves the stream open; the tests put DATA, trailers or
// errors behind it.
const std::string HEAD_200 = h2_frame(HEADERS, FLAG_END_HEADERS, 1, STATUS_200);

// Runs the receive loop over the reply until it fails or ends; gives the events as words
// ("headers", "data:abc", "ended", "cancelled") or the failure text.
struct Outcome {
    std::vector<std::string> events;
    // Set by a failure; the events that came before it are kept, so a test can check both.
    std::optional<std::string> error;
};

Outcome drive(H2Connection& connection)
{
    Outcome out;
    // The bound stops a connection that gives events without end; such a run returns with neither
    // "ended" nor an error.
    for (int i = 0; i < 100; ++i) {
        auto event = h2_receive(connection);
        if (!event) {
            EXPECT_EQ(event.error().kind, http::TransportErrorKind::Network);
            out.error = event.error().text;
            return out;
        }
        switch (event->kind) {
        case H2EventKind::Headers: out.events.push_back("headers"); break;
        // The payload is copied into the word so that it outlasts the event and the next receive.
        case H2EventKind::Data: out.events.push_back("data:" + std::string(event->data)); break;
        case H2EventKind::Ended: out.events.push_back("ended"); return out;
        case H2EventKind::Cancelled: out.events.push_back("cancelled"); return out;
        }
    }
    return out;
}

// Plays one scripted reply to a client that has sent its opening and opened stream 1, since the
// replies refer to that stream. EXPECT is used because the ASSERT macros can't stand in a function
// that returns a value.
Outcome run_reply(const std::string& reply)
{
    H2FakePeer peer(reply);
    H2Connection connection = peer.connect();
    EXPECT_TRUE(h2_write_opening(connection).has_value());
    EXPECT_TRUE(h2_open_request(connection, "/", "example.test", {}).has_value());
    return drive(connection);
}

TEST(H2Receive, MalformedPeerFramesFailWithTheirOwnText)
{
    struct Case {
        const char* name;
        std::string reply;
        // Null means that the reply must be taken without a failure.
        const char* error;
    };
    const std::string big(16385, 'x');
    // Many rows sit one step past a limit. Cutting at 14 leaves the 9-byte frame header and 5 of
    // 10 payload bytes. Frame sizes of 16383 and 2^24 lie just outside the accepted range. A
    // stream window of 65535 raised by 0x7fffffff - 65535 is at its maximum, so a larger initial
    // window or one more byte overflows it. The increment 0x80000000 has just the reserved top bit
    // set, which is not counted, so it is zero. A padding length of 3 with 2 bytes left exceeds
    // the frame, and "20" is no three-digit status.
    const Case cases[] = {
        {"frame above 16 KiB", h2_frame(DATA, 0, 1, big), "peer frame exceeds the advertised 16 KiB cap"},
        {"frame cut short", h2_frame(DATA, 0, 1, "0123456789").substr(0, 14), "truncated HTTP/2 frame"},
        {"max frame size 16383", h2_frame(SETTINGS, 0, 0, h2_setting(5, 16383)), "peer maximum frame size is invalid"},
        {"max frame size 2^24", h2_frame(SETTINGS, 0, 0, h2_setting(5, 16777216)), "peer maximum frame size is invalid"},
        {"settings ack with payload", h2_frame(SETTINGS, FLAG_ACK, 0, h2_setting(5, 16384)), "malformed SETTINGS"},
        {"settings on stream 1", h2_frame(SETTINGS, 0, 1, ""), "malformed SETTINGS"},
        {"settings with flag 4", h2_frame(SETTINGS, 4, 0, ""), "malformed SETTINGS"},
        {"settings of 7 bytes", h2_frame(SETTINGS, 0, 0, h2_setting(3, 1) + "x"), "truncated SETTINGS entry"},
        {"push enabled", h2_frame(SETTINGS, 0, 0, h2_setting(2, 1)), "peer ENABLE_PUSH is invalid"},
        {"initial window 2^31", h2_frame(SETTINGS, 0, 0, h2_setting(4, 0x80000000u)), "peer initial window exceeds 2^31-1"},
        {"initial window overflows the stream window",
         h2_frame(WINDOW, 0, 1, h2_u32(0x7fffffffu - 65535)) + h2_frame(SETTINGS, 0, 0, h2_setting(4, 0x7fffffffu)),
         "initial-window change overflows the stream window"},
        {"data on stream 3", h2_frame(DATA, 0, 3, "abc"), "DATA arrived on an invalid stream"},
        {"data on stream 0", h2_frame(DATA, 0, 0, "abc"), "DATA arrived on an invalid stream"},
        {"padded data without pad length", h2_frame(DATA, FLAG_PADDED, 1, ""), "padded DATA has no pad length"},
        {"data padding too long", h2_frame(DATA, FLAG_PADDED, 1, "\x03" "ab"), "DATA padding exceeds its frame"},
        {"headers on stream 3", h2_frame(HEADERS, FLAG_END_HEADERS, 3, STATUS_200), "HEADERS arrived on an invalid stream"},
        {"padded headers without pad length", h2_frame(HEADERS, FLAG_PADDED | FLAG_END_HEADERS, 1, ""),
         "padded HEADERS has no pad length"},
        {"headers priority cut short", h2_frame(HEADERS, FLAG_PRIORITY | FLAG_END_HEADERS, 1, "abc"),
         "truncated HEADERS priority"},
        {"headers padding too long", h2_frame(HEADERS, FLAG_PADDED | FLAG_END_HEADERS, 1, std::string("\x02") + STATUS_200),
         "HEADERS padding exceeds its frame"},
        {"first block without a valid status", h2_frame(HEADERS, FLAG_END_HEADERS, 1, "\x08\x02" "20"),
         "initial HEADERS has no valid :status"},
        {"ping between header fragments",
         h2_frame(HEADERS, 0, 1, STATUS_200) + h2_frame(PING, 0, 0, "12345678"), "a control frame interrupted CONTINUATION"},
        {"settings between header fragments",
         h2_frame(HEADERS, 0, 1, STATUS_200) + h2_frame(SETTINGS, 0, 0, ""), "a control frame interrupted CONTINUATION"},
        {"data between header fragments",
         h2_frame(HEADERS, 0, 1, STATUS_200) + h2_frame(DATA, 0, 1, "abc"), "expected CONTINUATION on stream 1"},
        {"continuation on stream 3 between fragments",
         h2_frame(HEADERS, 0, 1, STATUS_200) + h2_frame(CONT, FLAG_END_HEADERS, 3, ""), "expected CONTINUATION on stream 1"},
        {"continuation with no block open", h2_frame(CONT, FLAG_END_HEADERS, 1, STATUS_200), "unexpected CONTINUATION"},
        {"rst on stream 0", h2_frame(RST, 0, 0, h2_u32(8)), "malformed RST_STREAM"},
        {"rst of 3 bytes", h2_frame(RST, 0, 1, "abc"), "malformed RST_STREAM"},
        {"rst cancel", h2_frame(RST, 0, 1, h2_u32(8)), "Cursor cancelled the HTTP/2 stream (code 8)"},
        {"rst refused", h2_frame(RST, 0, 1, h2_u32(11)), "Cursor refused the HTTP/2 stream (code 11)"},
        {"rst internal", h2_frame(RST, 0, 1, h2_u32(2)), "Cursor reset the HTTP/2 stream (code 2)"},
        {"push promise", h2_frame(PUSH, FLAG_END_HEADERS, 1, h2_u32(2) + STATUS_200), "server push is disabled"},
        {"ping on stream 1", h2_frame(PING, 0, 1, "12345678"), "malformed PING"},
        {"ping of 7 bytes", h2_frame(PING, 0, 0, "1234567"), "malformed PING"},
        {"ping with flag 2", h2_frame(PING, 2, 0, "12345678"), "malformed PING"},
        {"goaway on stream 1", h2_frame(GOAWAY, 0, 1, h2_u32(1) + h2_u32(0)), "malformed GOAWAY"},
        {"goaway of 7 bytes", h2_frame(GOAWAY, 0, 0, "1234567"), "malformed GOAWAY"},
        {"goaway 0", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(0)), "server sent GOAWAY NO_ERROR"},
        {"goaway 1", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(1) + "debug"), "server sent GOAWAY PROTOCOL_ERROR"},
        {"goaway 2", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(2)), "server sent GOAWAY INTERNAL_ERROR"},
        {"goaway 6", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(6)), "server sent GOAWAY FRAME_SIZE_ERROR"},
        {"goaway 8", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(8)), "server sent GOAWAY CANCEL"},
        {"goaway 7", h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(7)), "server sent GOAWAY"},
        {"window update on stream 3", h2_frame(WINDOW, 0, 3, h2_u32(1)), "malformed WINDOW_UPDATE"},
        {"window update of 3 bytes", h2_frame(WINDOW, 0, 0, "abc"), "malformed WINDOW_UPDATE"},
        {"zero increment", h2_frame(WINDOW, 0, 1, h2_u32(0x80000000u)), "zero WINDOW_UPDATE increment"},
        {"connection window overflow", h2_frame(WINDOW, 0, 0, h2_u32(0x7fffffffu)), "flow-control window overflow"},
        {"stream window overflow",
         h2_frame(WINDOW, 0, 1, h2_u32(0x7fffffffu - 65535)) + h2_frame(WINDOW, 0, 1, h2_u32(1)),
         "flow-control window overflow"},
        {"headers that end the stream",
         h2_frame(HEADERS, FLAG_END_HEADERS | FLAG_END_STREAM, 1, STATUS_200), nullptr},
    };
    for (const Case& c : cases) {
        const Outcome out = run_reply(c.reply);
        if (c.error)
            EXPECT_EQ(out.error.value_or("(no error)"), c.error) << c.name;
        else
            EXPECT_FALSE(out.error) << c.name << ": " << *out.error;
    }
}

TEST(H2Receive, AcceptedSettingsAndIgnoredFramesLeadOnToTheAnswer)
{
    // Frames that must leave no event: the lowest and highest frame size allowed, an unknown
    // setting 99, acknowledgements, PRIORITY and an unknown frame type with odd flags on stream 7.
    // The answer behind them has to arrive as if they weren't there.
    const std::string frames[] = {
        h2_frame(SETTINGS, 0, 0, h2_setting(5, 16384)),
        h2_frame(SETTINGS, 0, 0, h2_setting(5, 16777215) + h2_setting(2, 0) + h2_setting(99, 7)),
        h2_frame(SETTINGS, FLAG_ACK, 0, ""),
        h2_frame(PRIORITY, 0, 1, "12345"),
        h2_frame(42, 0xff, 7, "an unknown frame type"),
        h2_frame(PING, FLAG_ACK, 0, "12345678"),
    };
    for (const std::string& frame : frames) {
        const Outcome out = run_reply(frame + HEAD_200 + h2_frame(DATA, FLAG_END_STREAM, 1, ""));
        EXPECT_EQ(out.events, (std::vector<std::string>{"headers", "ended"})) << out.error.value_or("");
    }
}

TEST(H2Receive, AnswerWithPaddingContinuationAndTrailersAndItsWindowUpdates)
{
    // A literal header field: a zero byte, name length 11, the name, value length 1, the value.
    // The count 15 is given because the text begins with a zero byte, which would end a plain C
    // string, and the last 0 is a literal of its own so that it isn't read as part of the hex
    // escape.
    const std::string trailer = std::string("\x00\x0bgrpc-status\x01" "0", 15);
    // The first HEADERS holds a padding length of 2, five priority bytes, the status and two
    // padding bytes, without END_HEADERS. The CONTINUATION completes the block: 0f 0d is 15 + 13 =
    // 28, the static table's content-length, with the value "42". The padded DATA carries 1 + 5 +
    // 3 = 9 bytes, of which "hello" is handed out. The empty DATA gives no event and no window
    // update.
    const std::string reply = h2_frame(HEADERS, FLAG_PADDED | FLAG_PRIORITY, 1, std::string("\x02") + "12345" + STATUS_200 + "pp")
                              + h2_frame(CONT, FLAG_END_HEADERS, 1, std::string("\x0f\x0d\x02" "42", 5))
                              + h2_frame(DATA, FLAG_PADDED, 1, std::string("\x03hello") + "ppp")
                              + h2_frame(DATA, 0, 1, "") + h2_frame(DATA, 0, 1, "world")
                              + h2_frame(PING, 0, 0, "pingpong")
                              + h2_frame(HEADERS, FLAG_END_HEADERS | FLAG_END_STREAM, 1, trailer);
    H2FakePeer peer(reply);
    std::string received;
    {
        // The connection ends with this block, so all it sent is out before peer.received() is
        // read.
        H2Connection connection = peer.connect();
        ASSERT_TRUE(h2_write_opening(connection).has_value());
        ASSERT_TRUE(h2_open_request(connection, "/", "example.test", {}).has_value());
        ASSERT_TRUE(h2_receive(connection).has_value());
        EXPECT_EQ(h2_response_status(connection), 200);
        // The list holds the last decoded block, here :status and content-length. After the
        // trailers it holds one field, so a block replaces the list instead of adding to it.
        ASSERT_EQ(connection.hpack.headers.size(), 2u);
        EXPECT_EQ(connection.hpack.headers.field(1), (HeaderField{"content-length", "42"}));
        const Outcome out = drive(connection);
        EXPECT_EQ(out.events, (std::vector<std::string>{"data:hello", "data:world", "headers", "ended"}));
        ASSERT_EQ(connection.hpack.headers.size(), 1u);
        EXPECT_EQ(connection.hpack.headers.field(0), (HeaderField{"grpc-status", "0"}));
        // Both windows are back at their full size, as what the DATA frames took was returned.
        EXPECT_EQ(connection.stream_receive_window, H2_RECEIVE_WINDOW);
        EXPECT_EQ(connection.connection_receive_window, H2_RECEIVE_WINDOW);
        EXPECT_TRUE(connection.stream_closed);
        // Once ended, it stays ended and nothing more may be sent.
        EXPECT_EQ(h2_receive(connection)->kind, H2EventKind::Ended);
        EXPECT_EQ(h2_send_message(connection, "late").error().text, "the request stream is not writable");
    }
    // After the opening and the request head: each DATA frame with a payload is returned to
    // both windows by exactly its length, padding included; the PING is answered.
    const auto frames = quarnel::test::h2_frames_of(peer.received());
    std::vector<std::string> after;
    // The first three frames are the opening's SETTINGS and WINDOW_UPDATE and the request's
    // HEADERS.
    for (size_t i = 3; i < frames.size(); ++i)
        after.push_back(std::to_string(frames[i].type) + "/" + std::to_string(frames[i].flags) + "/"
                        + std::to_string(frames[i].stream) + "/" + frames[i].payload);
    EXPECT_EQ(after, (std::vector<std::string>{"8/0/0/" + h2_u32(9), "8/0/1/" + h2_u32(9), "8/0/0/" + h2_u32(5),
                                               "8/0/1/" + h2_u32(5), "6/1/0/pingpong"}));
}

// END_STREAM arrives on a HEADERS frame whose block is not complete, so the end must wait until
// the CONTINUATION is decoded and the headers are given out. The cut after 5 bytes falls inside
// the field name, so the fragments have to be joined before decoding.
TEST(H2Receive, EndStreamOnHeadersWaitsForTheBlocksContinuation)
{
    const std::string trailer = std::string("\x00\x0bgrpc-status\x02" "13", 16);
    // Trailers, and a trailers-only answer, whose HEADERS frame ends the stream but not the block.
    for (const std::string& reply :
         {HEAD_200 + h2_frame(HEADERS, FLAG_END_STREAM, 1, trailer.substr(0, 5)) + h2_frame(CONT, FLAG_END_HEADERS, 1, trailer.substr(5)),
          h2_frame(HEADERS, FLAG_END_STREAM, 1, "") + h2_frame(CONT, FLAG_END_HEADERS, 1, STATUS_200 + trailer)}) {
        H2FakePeer peer(reply);
        H2Connection connection = peer.connect();
        ASSERT_TRUE(h2_write_opening(connection).has_value());
        ASSERT_TRUE(h2_open_request(connection, "/", "example.test", {}).has_value());
        const Outcome out = drive(connection);
        // Guards the end()[-2] below; the first reply gives two header events, the second one.
        ASSERT_GE(out.events.size(), 2u);
        EXPECT_EQ(out.events.back(), "ended");
        EXPECT_EQ(out.events.end()[-2], "headers");
        ASSERT_FALSE(connection.hpack.headers.entries.empty());
        // The last field is taken because in the trailers-only answer :status comes before it in
        // the same block.
        EXPECT_EQ(connection.hpack.headers.field(connection.hpack.headers.size() - 1), (HeaderField{"grpc-status", "13"}));
    }
}

TEST(H2Receive, EmptyFinalDataSendsNoWindowUpdateAndFinalDataOnlyTheConnectionOne)
{
    struct Case {
        std::string last;
        std::vector<std::string> events;
        size_t updates;
    };
    // Three bytes of final DATA are given back to the connection's window in one update; the ended
    // stream needs none. Empty DATA uses no window, so nothing is sent for it.
    const Case cases[] = {
        {h2_frame(DATA, FLAG_END_STREAM, 1, ""), {"headers", "ended"}, 0},
        {h2_frame(DATA, FLAG_END_STREAM, 1, "bye"), {"headers", "data:bye", "ended"}, 1},
    };
    for (const Case& c : cases) {
        H2FakePeer peer(HEAD_200 + c.last);
        {
            H2Connection connection = peer.connect();
            // h2_write_opening is left out because its WINDOW_UPDATE for the connection would be
            // counted too.
            ASSERT_TRUE(h2_open_request(connection, "/", "example.test", {}).has_value());
            EXPECT_EQ(drive(connection).events, c.events);
        }
        size_t updates = 0;
        for (const auto& frame : quarnel::test::h2_frames_of(peer.received())) {
            updates += frame.type == WINDOW;
            EXPECT_FALSE(frame.type == WINDOW && frame.stream == 1) << "stream update after the end";
        }
        EXPECT_EQ(updates, c.updates);
    }
}

// The DATA behind the GOAWAY must not be given out, while the events before it stay.
TEST(H2Receive, GoawayInTheMiddleOfTheAnswerFailsAfterWhatCameBefore)
{
    const Outcome out = run_reply(HEAD_200 + h2_frame(DATA, 0, 1, "part") + h2_frame(GOAWAY, 0, 0, h2_u32(1) + h2_u32(2))
                                  + h2_frame(DATA, FLAG_END_STREAM, 1, "never"));
    EXPECT_EQ(out.events, (std::vector<std::string>{"headers", "data:part"}));
    EXPECT_EQ(out.error, "server sent GOAWAY INTERNAL_ERROR");
}

TEST(H2Opening, PrefaceSettingsAndConnectionWindowUpdateAreTheExactBytes)
{
    H2FakePeer peer("");
    {
        H2Connection connection = peer.connect();
        ASSERT_TRUE(h2_write_opening(connection).has_value());
    }
    // SETTINGS can set the window of streams but not that of the connection, which starts at
    // 65535, so the opening raises it by 1048576 - 65535 = 983041 to the same 1 MiB.
    const std::string expected = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
                                 + h2_frame(SETTINGS, 0, 0, h2_setting(2, 0) + h2_setting(4, 1048576) + h2_setting(5, 16384))
                                 + h2_frame(WINDOW, 0, 0, h2_u32(983041));
    EXPECT_EQ(peer.received(), expected);
}

TEST(H2Request, HeadIsEncodedInOrderAndRefusedWhenRepeatedOrBadlyNamed)
{
    const std::vector<std::pair<std::string, std::string>> headers = {{"content-type", "application/connect+proto"},
                                                                      {"x-trace-1", ""}};
    H2FakePeer peer("");
    {
        H2Connection connection = peer.connect();
        EXPECT_EQ(h2_send_message(connection, "early").error().text, "the request stream is not writable");
        const std::vector<std::pair<std::string, std::string>> bad_names[] = {
            {{"Content-Type", "x"}}, {{"", "x"}}, {{"x_y", "x"}}, {{"a b", "x"}}};
        for (const auto& bad : bad_names)
            EXPECT_EQ(h2_open_request(connection, "/p", "a", bad).error().text, "invalid lower-case HTTP/2 header name");
        // A refused head leaves no request open, so stream 1 is still free for the valid one
        // below.
        EXPECT_FALSE(connection.request_open);
        ASSERT_TRUE(h2_open_request(connection, "/agent.v1.AgentService/Run", "api.example.test:8443", headers).has_value());
        EXPECT_EQ(h2_open_request(connection, "/again", "a", {}).error().text, "this client owns only stream 1");
    }
    const auto frames = quarnel::test::h2_frames_of(peer.received());
    // One frame in all: the early message, the bad names and the repeated request wrote nothing.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, HEADERS);
    EXPECT_EQ(frames[0].flags, FLAG_END_HEADERS);
    EXPECT_EQ(frames[0].stream, 1u);
    // Indexed fields from the static table: 3 is :method POST and 7 is :scheme https.
    EXPECT_TRUE(frames[0].payload.starts_with("\x83\x87"));
    // Decoding with a fresh table shows that the block stands alone. The four pseudo-header fields
    // must come first, and a field with an empty value is kept.
    HpackTable table;
    HeaderList list;
    ASSERT_TRUE(hpack_block_decode(table, frames[0].payload, list).has_value());
    std::vector<std::string> fields;
    for (size_t i = 0; i < list.size(); ++i)
        fields.push_back(std::string(list.field(i).name) + ": " + std::string(list.field(i).value));
    EXPECT_EQ(fields, (std::vector<std::string>{":method: POST", ":scheme: https", ":path: /agent.v1.AgentService/Run",
                                                ":authority: api.example.test:8443",
                                                "content-type: application/connect+proto", "x-trace-1: "}));
}

// The DATA payloads the client sent, joined, and the largest single one.
std::pair<std::string, size_t> sent_data(const std::string& received)
{
    std::string joined;
    size_t largest = 0;
    for (const auto& frame : quarnel::test::h2_frames_of(received)) {
        if (frame.type != DATA)
            continue;
        // The client's DATA carries no END_STREAM, so the request stream stays open for further
        // messages.
        EXPECT_EQ(frame.stream, 1u);
        EXPECT_EQ(frame.flags, 0);
        joined += frame.payload;
        largest = std::max(largest, frame.payload.size());
    }
    return {joined, largest};
}

// gRPC framing: a zero flag byte for an uncompressed message, four length bytes, then the message,
// so 5 bytes more than the message itself.
std::string h2_envelope(const std::string& message) { return std::string(1, '\0') + h2_u32(static_cast<uint32_t>(message.size())) + message; }

TEST(H2Send, LargestMessageGoesOutInPiecesAsTheWindowsOpen)
{
    std::string message(1048576, '\0');
    // The i / 251 term makes the pieces differ: 16384 bytes on, i * 7 gives the same byte again,
    // but i / 251 has grown by at least 65, so a lost or swapped frame shows.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7 + i / 251);
    // The peer allows frames up to 16777215 bytes and raises both windows, as data is held back by
    // the smaller of the two.
    const std::string reply = h2_frame(SETTINGS, 0, 0, h2_setting(5, 16777215)) + h2_frame(WINDOW, 0, 0, h2_u32(2000000))
                              + h2_frame(WINDOW, 0, 1, h2_u32(2000000)) + HEAD_200;
    H2FakePeer peer(reply);
    {
        H2Connection connection = peer.connect();
        ASSERT_TRUE(h2_open_request(connection, "/", "a", {}).has_value());
        // One byte above the cap is refused and leaves nothing behind in the data sent, so the
        // full-size message can go next.
        EXPECT_EQ(h2_send_message(connection, std::string(1048577, 'x')).error().text, "gRPC message exceeds the 1 MiB cap");
        ASSERT_TRUE(h2_send_message(connection, message).has_value());
        // Only the default windows' worth went out before any update arrived.
        EXPECT_EQ(connection.sent_offset, 65535u);
        EXPECT_EQ(connection.stream_send_window, 0);
        // Receiving drives the sending: when the updates are read, the waiting rest goes out
        // without another call to h2_send_message. The reply doesn't end the stream, so drive
        // stops on a failure that isn't looked at here.
        EXPECT_EQ(drive(connection).events, (std::vector<std::string>{"headers"}));
        EXPECT_EQ(connection.sent_offset, connection.send_buffer.size());
        // 65535 + 2000000 - 1048581 = 1016954; the 5 is the envelope's head.
        EXPECT_EQ(connection.connection_send_window, 65535 + 2000000 - static_cast<int32_t>(message.size() + 5));
    }
    const auto [data, largest] = sent_data(peer.received());
    // Frames stay at 16 KiB although the peer allows larger ones.
    EXPECT_EQ(largest, 16384u);
    EXPECT_TRUE(data == h2_envelope(message)) << "sent data differs from the envelope";
}

TEST(H2Send, InitialWindowOfZeroLeavesTheWindowNegativeAndDataWaits)
{
    const std::string reply = h2_frame(SETTINGS, 0, 0, h2_setting(4, 0)) + HEAD_200 + h2_frame(WINDOW, 0, 1, h2_u32(1000))
                              + h2_frame(DATA, FLAG_END_STREAM, 1, "");
    H2FakePeer peer(reply);
    {
        H2Connection connection = peer.connect();
        ASSERT_TRUE(h2_open_request(connection, "/", "a", {}).has_value());
        ASSERT_TRUE(h2_send_message(connection, std::string(100, 'a')).has_value());
        ASSERT_EQ(h2_receive(connection)->kind, H2EventKind::Headers);
        // The first envelope of 105 bytes leaves 65535 - 105 = 65430. The new initial window of 0
        // lowers that by 65535, giving -105, which is allowed; sending waits until an update
        // brings the window above zero.
        EXPECT_EQ(connection.stream_send_window, -105);
        EXPECT_EQ(connection.peer_initial_window, 0);
        ASSERT_TRUE(h2_send_message(connection, "second").has_value());
        EXPECT_EQ(connection.sent_offset, 0u) << "the sent first envelope is dropped, the second waits";
        EXPECT_EQ(connection.send_buffer, h2_envelope("second"));
        EXPECT_EQ(drive(connection).events, (std::vector<std::string>{"ended"}));
        // The update makes 895, and the second envelope of 6 + 5 = 11 bytes leaves 884.
        EXPECT_EQ(connection.stream_send_window, -105 + 1000 - 11);
    }
    EXPECT_EQ(sent_data(peer.received()).first, h2_envelope(std::string(100, 'a')) + h2_envelope("second"));
}

TEST(H2Reset, CancelledRequestIsResetOnceEvenWithTheFlagSet)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    H2FakePeer peer("");
    {
        H2Connection connection = peer.connect(cancel);
        h2_reset_stream(connection); // no request yet: nothing goes out
        ASSERT_TRUE(h2_open_request(connection, "/", "a", {}).has_value());
        cancel->store(true);
        EXPECT_EQ(h2_receive(connection)->kind, H2EventKind::Cancelled);
        // The raised flag stops receiving, but the reset must still reach the peer.
        h2_reset_stream(connection);
        EXPECT_TRUE(connection.stream_closed);
        // With the stream closed a second reset sends nothing, and the next receive gives Ended
        // although the flag is still up.
        h2_reset_stream(connection);
        EXPECT_EQ(h2_receive(connection)->kind, H2EventKind::Ended);
    }
    const auto frames = quarnel::test::h2_frames_of(peer.received());
    // The HEADERS of the request and a single RST_STREAM, whose code 8 is CANCEL.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].type, RST);
    EXPECT_EQ(frames[1].stream, 1u);
    EXPECT_EQ(frames[1].payload, h2_u32(8));
}

// The one send's stop flag ends a wait for a peer that never answers within about a second, as
// an HTTP/1.1 stream's read ends for it.
TEST(H2Receive, TheStopFlagEndsTheWaitForASilentPeer)
{
    // Nothing accepts on this listener: the system completes the connection from its backlog, and
    // no byte comes back. Port 0 asks for a free port.
    Result<platform::LoopbackListener> listener = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
    ASSERT_TRUE(listener) << listener.error().message();
    const Result<uint16_t> port = listener->local_port();
    ASSERT_TRUE(port);
    auto socket = platform::Socket::start_connect(platform::SocketAddress::v4({127, 0, 0, 1}, *port));
    ASSERT_TRUE(socket.has_value());
    // value_or turns a failed connect into a value that isn't Done, so a failure and an unfinished
    // wait both stop the test.
    ASSERT_EQ(socket->finish_connect(10000).value_or(platform::Wait::SliceOver), platform::Wait::Done);
    // Socket waits are cut at 1000 ms so that the flag can be looked at. Raised at 300 ms, it is
    // seen by about 1000, and the limit of 2500 leaves room for a slow machine.
    ASSERT_TRUE(socket->set_timeouts(1000).has_value());
    H2Connection connection(http::HttpConnection::plain(std::move(*socket)), nullptr);
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    connection.watch.stop = stop;
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto event = h2_receive(connection);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT below: leaving the test with a joinable thread would end the
    // process.
    raiser.join();
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().text, "stopped during HTTP/2 read");
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    // Raised before the next wait, it ends the stream at once.
    EXPECT_EQ(h2_receive(connection)->kind, H2EventKind::Cancelled);
}

TEST(H2Frames, OutboundPayloadAbove16KiBIsRefused)
{
    H2FakePeer peer("");
    H2Connection connection = peer.connect();
    // 16384 bytes is the largest payload written. The frame goes to stream 0 with no request open,
    // so this writer checks the size and leaves the stream rules to its callers.
    EXPECT_EQ(h2_frame_write(connection, FrameType::Data, 0, std::string(16385, 'x')).error().text,
              "outbound frame exceeds 16 KiB");
    EXPECT_TRUE(h2_frame_write(connection, FrameType::Data, 0, std::string(16384, 'x')).has_value());
}

} // namespace
} // namespace quarnel::ai::h2
