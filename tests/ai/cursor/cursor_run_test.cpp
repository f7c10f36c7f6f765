// Reading a Cursor Run against a scripted loopback HTTP/2 peer: the events of the service's
// messages, the strict decoder's faults, the pause for tool results, the end-of-stream errors
// and refusals, failed responses, compressed envelopes and the blob store; then the pieces of
// the Run request (the conversation split, the facts, the tools) and the turn driver's single
// re-sign-in after a refused credential.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/cursor/run_errors.h"
#include "ai/cursor/run_request.h"
#include "ai/cursor/run_stream.h"
#include "ai/cursor/turn.h"
#include "ai/gzip.h"
#include "ai/h2/connection.h"
#include "ai/protobuf.h"
#include "ai/provider/stream_request.h"
#include "platform/loopback_listener.h"
#include "platform/socket.h"
#include "tests/ai/h2/h2_fake_peer.h"
#include "tests/ai/stream_event_text.h"

namespace quarnel::ai::cursor {
namespace {

using provider::CursorRunState;
using provider::CursorSessionState;
using quarnel::test::h2_frame;
using quarnel::test::H2FakePeer;
using quarnel::test::h2_frames_of;

// Writes a length-delimited field, the form that strings and nested messages share, so nested
// calls build nested messages from the inside out. len(1, "a") gives the bytes 0a 01 61.
std::string len(uint32_t number, std::string_view payload)
{
    std::string out;
    protobuf_write_bytes_field(out, number, payload);
    return out;
}

// Writes a number or bool field: var(1, 7) gives 08 07.
std::string var(uint32_t number, uint64_t value)
{
    std::string out;
    protobuf_write_key(out, number, ProtoFieldKind::Varint);
    protobuf_write_varint(out, value);
    return out;
}

// Frames a payload as the Connect protocol does: one byte of flags, then the length in four bytes,
// highest first. Flag 1 marks a compressed payload and flag 2 the end of the stream, so
// envelope(2, "{}") is 02 00 00 00 02 followed by the two braces.
std::string envelope(uint8_t flags, std::string_view payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    // The header is built from a list of characters and not from a C string, because most lengths
    // here contain zero bytes that would end a C string early.
    std::string out{static_cast<char>(flags), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + std::string(payload);
}

// The outer field 1 is the update, the field inside it picks the kind of update, and the innermost
// field 1 holds the text. text_msg("a") is 0a 05 0a 03 0a 01 61.
std::string text_msg(std::string_view text) { return len(1, len(1, len(1, text))); }
std::string thinking_msg(std::string_view text) { return len(1, len(4, len(1, text))); }
std::string ended_msg() { return len(1, len(14, var(1, 10) + var(2, 4) + var(3, 2) + var(5, 1))); }
// Builds a tool call with its request number in field 1 and the call itself in field 11. The name
// can stand in two places: name5, when not empty, is written to field 5 and is the one the reader
// reports; otherwise the reader falls back to name1. The entries are call arguments that the
// caller has already encoded.
std::string tool_msg(uint32_t exec, std::string_view id, std::string_view name1, std::string_view name5,
                     std::string entries = "")
{
    std::string mcp = len(1, name1) + entries + len(3, id);
    if (!name5.empty())
        mcp += len(5, name5);
    return len(2, var(1, exec) + len(11, mcp) + len(15, "echo"));
}

// In HPACK the byte 88 stands for entry 8 of the static table, ":status: 200". The frame does not
// carry END_STREAM, so data may follow it.
const std::string HEAD_200 = h2_frame(1, h2::FLAG_END_HEADERS, 1, "\x88");
std::string data_frame(std::string_view payload, uint8_t flags = 0) { return h2_frame(0, flags, 1, payload); }
// The end envelope and the HTTP/2 end of stream travel in the same frame, so nothing can arrive
// after them.
std::string end_json(std::string_view json) { return data_frame(envelope(2, json), h2::FLAG_END_STREAM); }

// The result of one scripted reading. Either the outcome is set or the error and status are; the
// events are kept in both cases, so a test can see what was shown before a failure.
struct Reading {
    std::vector<std::string> events;
    std::optional<CursorStreamOutcome> outcome;
    std::string error;
    uint16_t status = 0;
    std::string sent; // what the client wrote
};

// Plays one scripted reply to a single Run and gathers what came of it. The session state belongs
// to the caller, so a test can look at it after the Run is gone, as the blob store test does.
Reading read_reply(const std::string& reply, CursorSessionState& state, bool prompt_in_field_8 = false)
{
    Reading reading;
    {
        H2FakePeer peer(reply);
        auto run = std::make_unique<CursorRunState>(CursorRunState{.stream = peer.connect()});
        run->model = "m";
        run->prompt_in_field_8 = prompt_in_field_8;
        // The request has to be open before the reading starts, because the scripted frames answer
        // stream 1, the first stream a client opens.
        EXPECT_TRUE(h2::h2_open_request(run->stream, "/run", "cursor.test", {}).has_value());
        test::EventLines lines;
        const CursorEventSink sink{stream_event_sink(lines), "m", false};
        auto read = cursor_run_stream(state, *run, sink, {});
        reading.events = lines.lines;
        if (read) {
            reading.outcome = *read;
        } else {
            reading.error = read.error().text;
            reading.status = read.error().status;
        }
        // The connection lives in the run, so destroying the run closes it. That has to happen
        // before the peer is asked for what it received, so that the answer covers the whole
        // connection.
        run.reset();
        reading.sent = peer.received();
    }
    return reading;
}

// For tests that have no use for the session state after the reading.
Reading read_reply(const std::string& reply)
{
    CursorSessionState state;
    return read_reply(reply, state);
}

TEST(CursorRunStream, TextAndThinkingDeltasGoIntoOneBlockPerKindInOrder)
{
    // The two text messages share a frame and the thinking message comes in a second one; the
    // blocks follow the kind of the delta and not the frame borders. The change from text to
    // thinking closes block 0 and opens block 1.
    const Reading r = read_reply(HEAD_200 + data_frame(envelope(0, text_msg("a")) + envelope(0, text_msg("b"))) +
                                 data_frame(envelope(0, thinking_msg("t")) + envelope(0, ended_msg())));
    ASSERT_EQ(r.outcome, CursorStreamOutcome::TurnEnded) << r.error;
    const std::vector<std::string> want = {"MessageStart [m]",          "BlockStart Text 0 [] []", "TextDelta 0 [a]",
                                           "TextDelta 0 [b]",           "BlockStop 0",             "BlockStart Thinking 1 [] []",
                                           "ThinkingDelta 1 [t]",       "BlockStop 1"};
    // At least one more event must follow the listed ones. The check also keeps the range built on
    // the next line inside the list.
    ASSERT_GE(r.events.size(), want.size() + 1);
    EXPECT_EQ(std::vector(r.events.begin(), r.events.begin() + want.size()), want);
    EXPECT_TRUE(r.events.back().starts_with("MessageDelta end_turn")) << r.events.back();
}

TEST(CursorRunStream, StrictDecodingFaultsNameTheirKind)
{
    struct Case {
        const char* what;
        std::string message;
        std::string error;
    };
    // The update and the message around it must each hold exactly one case, so two cases and none
    // at all give the same error. Field 8 is known but does not count as a case, unlike field 6,
    // which is refused as unknown. The cut message announces five bytes after its key and has one.
    const Case cases[] = {
        {"two cases of an update", len(1, len(1, len(1, "a")) + len(4, len(1, "b"))),
         "Cursor: protobuf oneof has no single case"},
        {"field 6", len(6, ""), "Cursor: unknown protobuf field"},
        {"field 8 only", len(8, "x"), "Cursor: protobuf oneof has no single case"},
        {"a text that is not UTF-8", text_msg("\xff"), "Cursor: protobuf field value is out of range"},
        {"a bool of 2", len(1, len(1, len(1, "a") + var(2, 2))), "Cursor: protobuf field value is out of range"},
        {"a varint where a message goes", var(1, 3), "Cursor: protobuf field has the wrong wire type"},
        {"a cut message", std::string("\x0a\x05\x0a", 3), "Cursor: truncated protobuf message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A clean end follows the faulty message. A reader that skipped the fault would report a
        // run that ended too early, so the expected text shows that the fault itself stopped the
        // reading.
        const Reading r = read_reply(HEAD_200 + data_frame(envelope(0, c.message)) + end_json("{}"));
        EXPECT_EQ(r.error, c.error);
    }
}

// Both calls arrive in one frame, and the reader has to turn both into blocks before it pauses. A
// pause after the first would leave the second call unknown to the caller, who could then not
// answer it.
TEST(CursorRunStream, ToolCallsAlreadyBufferedAllBecomeBlocksBeforeThePause)
{
    // One argument entry: the key in field 1, and in field 2 a value message whose field 3 holds a
    // string. It comes out as {"path":"a.txt"}, while the second call, which has no entries, gets
    // {}.
    const std::string entry = len(2, len(1, "path") + len(2, len(3, "a.txt")));
    const Reading r = read_reply(HEAD_200 + data_frame(envelope(0, text_msg("x")) + envelope(0, tool_msg(7, "c1", "n1", "read", entry)) +
                                                 envelope(0, tool_msg(8, "c2", "grep", ""))));
    // The scripted stream has no end here: the pause comes from the tool calls and leaves the Run
    // open for their results.
    ASSERT_EQ(r.outcome, CursorStreamOutcome::PausedForTools) << r.error;
    const std::vector<std::string> want = {"MessageStart [m]",
                                           "BlockStart Text 0 [] []",
                                           "TextDelta 0 [x]",
                                           "BlockStop 0",
                                           "BlockStart ToolUse 1 [c1] [read]",
                                           R"(InputJsonDelta 1 [{"path":"a.txt"}])",
                                           "BlockStop 1",
                                           "BlockStart ToolUse 2 [c2] [grep]",
                                           "InputJsonDelta 2 [{}]",
                                           "BlockStop 2"};
    ASSERT_EQ(r.events.size(), want.size() + 1);
    EXPECT_EQ(std::vector(r.events.begin(), r.events.end() - 1), want);
    EXPECT_TRUE(r.events.back().starts_with("MessageDelta tool_use")) << r.events.back();
}

TEST(CursorRunStream, EndOfStreamErrorsAndFailedResponses)
{
    struct Case {
        const char* what;
        std::string reply;
        std::string error;
        uint16_t status = 0;
    };
    // A code name that is not recognised is reported as "unknown". Only "unauthenticated" sets a
    // status here, 401, and its message comes without the "Cursor:" prefix. In the gRPC trailers,
    // status 5 is not_found and the message is percent-decoded, so a%20b reads "a b". The lengths
    // 15 and 20 are given because the header bytes begin with a zero. Frame type 3 is RST_STREAM,
    // and code 8 means CANCEL.
    const Case cases[] = {
        {"an unknown code name", HEAD_200 + end_json(R"({"error":{"code":"teapot","message":"m1"}})"), "Cursor: unknown: m1"},
        {"internal", HEAD_200 + end_json(R"({"error":{"code":"internal","message":"M"},"metadata":{}})"), "Cursor: internal: M"},
        {"unauthenticated", HEAD_200 + end_json(R"({"error":{"code":"unauthenticated","message":"who"}})"), "who", 401},
        {"no error", HEAD_200 + end_json("{}"), "Cursor ended the run before the turn ended"},
        {"another key", HEAD_200 + end_json(R"({"x":1})"), "Connect end-of-stream JSON is malformed"},
        {"bytes after the end", HEAD_200 + data_frame(envelope(2, "{}") + "z", h2::FLAG_END_STREAM),
         "bytes after the Connect end-of-stream envelope"},
        {"ended inside an envelope", HEAD_200 + data_frame(std::string("\0\0\0\0\x09", 5) + "ab", h2::FLAG_END_STREAM),
         "Connect stream ended inside an envelope"},
        {"ended without the end envelope", HEAD_200 + data_frame(envelope(0, text_msg("a")), h2::FLAG_END_STREAM),
         "Connect stream ended without its end-of-stream envelope"},
        {"unknown flags", HEAD_200 + data_frame(envelope(4, "")), "Connect envelope has unknown flags"},
        {"compressed without gzip", HEAD_200 + data_frame(envelope(1, "")), "compressed Connect envelope without a negotiated encoding"},
        {"data before the head", data_frame("x"), "Cursor sent data before the response headers"},
        {"closed at once", data_frame("", h2::FLAG_END_STREAM), "Cursor closed the run before the turn ended"},
        {"grpc trailers", HEAD_200 + h2_frame(1, h2::FLAG_END_HEADERS | h2::FLAG_END_STREAM, 1,
                                              std::string("\x00\x0bgrpc-status\x01" "5", 15) +
                                                  std::string("\x00\x0cgrpc-message\x05" "a%20b", 20)),
         "Cursor: not_found: a b"},
        {"reset", HEAD_200 + h2_frame(3, 0, 1, quarnel::test::h2_u32(8)), "Cursor cancelled the HTTP/2 stream (code 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = read_reply(c.reply);
        EXPECT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status);
    }
}

// The one send's stop flag ends the reading of a Run whose service went silent within about a
// second, as an HTTP/1.1 stream's reading ends: the answer ends as a cancelled one.
TEST(CursorRunStream, TheSendsStopFlagEndsTheReadingOfASilentRun)
{
    // Port 0 lets the system pick a free port. The test does not accept the connection: the system
    // completes the connect from the listener's backlog, and the client then waits for an answer
    // that does not come.
    Result<platform::LoopbackListener> listener = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
    ASSERT_TRUE(listener) << listener.error().message();
    const Result<uint16_t> port = listener->local_port();
    ASSERT_TRUE(port);
    auto socket = platform::Socket::start_connect(platform::SocketAddress::v4({127, 0, 0, 1}, *port));
    ASSERT_TRUE(socket.has_value());
    // The connect was only started above, so it must be finished before the socket is used. A
    // failure is turned into SliceOver, which makes it fail the same comparison as a wait that ran
    // out.
    ASSERT_EQ(socket->finish_connect(10000).value_or(platform::Wait::SliceOver), platform::Wait::Done);
    // The timeout bounds a single blocked read. Without it the reader could sit in the socket on
    // this silent connection and not get back to the stop flag.
    ASSERT_TRUE(socket->set_timeouts(1000).has_value());
    auto run = std::make_unique<CursorRunState>(
        CursorRunState{.stream = h2::H2Connection(http::HttpConnection::plain(std::move(*socket)), nullptr)});
    run->model = "m";
    ASSERT_TRUE(h2::h2_open_request(run->stream, "/run", "cursor.test", {}).has_value());
    CursorSessionState state;
    test::EventLines lines;
    const CursorEventSink sink{stream_event_sink(lines), "m", false};
    // The flag is shared with the reader. It is raised after 300 ms, when the reader should
    // already be waiting, so the test covers a stop during a wait and not one before the start.
    const auto step = std::make_shared<std::atomic<bool>>(false);
    std::thread raiser([&step] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        step->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto read = cursor_run_stream(state, *run, sink, CursorCancel{nullptr, nullptr, step});
    const auto waited = std::chrono::steady_clock::now() - started;
    // The thread is joined before the next ASSERT, which may leave the function: destroying a
    // thread that is still joinable ends the whole program.
    raiser.join();
    ASSERT_TRUE(read) << read.error().text;
    // A stop is an outcome and not an error, so the result holds a value.
    EXPECT_EQ(*read, CursorStreamOutcome::Cancelled);
    // 300 ms until the flag rises plus one socket timeout of 1000 ms make about 1300 ms; the rest
    // of the bound is slack for a busy machine.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

TEST(CursorRunStream, AFailedStatusKeepsTheFirst4096BytesOfItsBody)
{
    const std::string body(10000, 'b');
    std::string reply = h2_frame(1, h2::FLAG_END_HEADERS, 1, "\x8e"); // :status 500
    // The 10000 bytes go out as 4000, 4000 and 2000, and the last frame ends the stream because
    // 8000 + 4000 reaches the size. The cut at 4096 thus falls inside the second frame, which
    // shows that the limit applies to the joined body and not to a single frame.
    for (size_t at = 0; at < body.size(); at += 4000)
        reply += data_frame(body.substr(at, 4000), at + 4000 >= body.size() ? h2::FLAG_END_STREAM : 0);
    const Reading r = read_reply(reply);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error, body.substr(0, 4096));
}

TEST(CursorRunStream, RefusalsEndTheAnswerAndTheCustomPromptRefusalAsksForARetry)
{
    // The odd capitals are deliberate: the same message in ordinary case leads to the same retry
    // in the turn test further down, so the match must not depend on case.
    const std::string custom = end_json(R"({"error":{"code":"permission_denied","message":"Custom System Prompt is NOT ENABLED"}})");
    {
        CursorSessionState state;
        const Reading r = read_reply(HEAD_200 + custom, state, true);
        EXPECT_EQ(r.outcome, CursorStreamOutcome::RetryWithoutCustomPrompt);
        // The retry must leave no trace in the events, because the second attempt tells the answer
        // from its start.
        EXPECT_TRUE(r.events.empty());
    }
    {
        // After a text was shown the same error is the Agent-API refusal.
        CursorSessionState state;
        // The only difference from the case above is one text message before the error. Once the
        // user has seen part of an answer, a second attempt would show it twice, so the Run ends
        // as refused.
        const Reading r = read_reply(HEAD_200 + data_frame(envelope(0, text_msg("x"))) + custom, state, true);
        EXPECT_EQ(r.outcome, CursorStreamOutcome::Refused);
        ASSERT_GE(r.events.size(), 3u);
        // The refusal text gets a block of its own, number 1, after the block of the shown text.
        EXPECT_EQ(r.events[r.events.size() - 2],
                  "BlockStop 1");
        EXPECT_TRUE(r.events.back().starts_with("MessageDelta blocked")) << r.events.back();
    }
    const Reading limit = read_reply(HEAD_200 + end_json(R"({"error":{"code":"resource_exhausted","message":"anything"}})"));
    EXPECT_EQ(limit.outcome, CursorStreamOutcome::Refused);
    // Nothing was shown before, so the refusal is the first block: event 0 starts the message,
    // event 1 opens the block and event 2 carries the text, with the service's own message in
    // brackets.
    EXPECT_EQ(limit.events[2],
              "TextDelta 0 [Cursor refused the run: the account's Agent usage limit is reached (anything); wait for the "
              "limit to reset or change the plan]");
}

TEST(CursorRunStream, ARefusalAfterShownTextStartsAParagraphOfItsOwn)
{
    const std::string limit = end_json(R"({"error":{"code":"resource_exhausted","message":"cap"}})");
    // The closing square bracket belongs to the event line and not to the refusal; each case adds
    // the matching opening part in front.
    const std::string refusal = "Cursor refused the run: the account's Agent usage limit is reached (cap); wait for the "
                                "limit to reset or change the plan]";
    struct Case {
        const char* what;
        std::string before;
        std::string delta;
    };
    const Case cases[] = {
        {"after text", envelope(0, text_msg("Hel")), "TextDelta 1 [\n\n" + refusal},
        // Thinking is not shown as answer text: nothing to stand apart from.
        {"after thinking only", envelope(0, thinking_msg("hmm")), "TextDelta 1 [" + refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = read_reply(HEAD_200 + data_frame(c.before) + limit);
        EXPECT_EQ(r.outcome, CursorStreamOutcome::Refused) << r.error;
        ASSERT_GE(r.events.size(), 3u);
        // The last three events are the refusal's delta, the stop of its block and the end of the
        // message. In both cases the refusal is block 1, and the blank line appears only after
        // answer text.
        EXPECT_EQ(r.events[r.events.size() - 3], c.delta);
    }
}

TEST(CursorRunStream, CompressedEnvelopesAreReadWhenGzipWasNegotiated)
{
    // After the status comes a literal header: a zero byte, the name length 18 hex for the 24
    // letters of the name, then the value length 4. The zero byte is added as a separate string
    // because it would end a C string.
    const std::string head = h2_frame(1, h2::FLAG_END_HEADERS, 1,
                                      std::string("\x88", 1) + std::string(1, '\0') + "\x18" "connect-content-encoding" "\x04" "gzip");
    // A negotiated encoding does not force compression: the second envelope has flag 0 and is read
    // as it stands.
    const Reading r = read_reply(head + data_frame(envelope(1, gzip_compress(text_msg("zipped"))) + envelope(0, ended_msg())));
    EXPECT_EQ(r.outcome, CursorStreamOutcome::TurnEnded) << r.error;
    EXPECT_EQ(r.events[2], "TextDelta 0 [zipped]");
    std::string bad = gzip_compress(text_msg("zipped"));
    // A gzip stream ends with four bytes of checksum and four bytes of length, so the fifth byte
    // from the end is the last one of the checksum. The compressed data stays intact, which leaves
    // the checksum as the one thing that can fail.
    bad[bad.size() - 5] ^= 1; // the CRC
    EXPECT_EQ(read_reply(head + data_frame(envelope(1, bad))).error, "gzip checksum mismatch");
}

TEST(CursorRunStream, TheBlobStoreAnswersReadsAndRefusesWritesPastItsCap)
{
    CursorSessionState state;
    // A blob request is field 4 of the service's message. Inside it field 1 is the request number,
    // and field 3 is a write with the id and the value; a read, built below, uses field 2 with the
    // id alone.
    const auto set = [](uint32_t request, std::string_view id, std::string_view value) {
        return envelope(0, len(4, var(1, request) + len(3, len(1, id) + len(2, value))));
    };
    const auto get = [](uint32_t request, std::string_view id) { return envelope(0, len(4, var(1, request) + len(2, len(1, id)))); };
    // Eight blobs of nearly 1 MiB and one of 494 bytes fill the store to its last byte.
    const size_t each = 1048576 - 64;
    std::string payload;
    for (int i = 0; i < 8; ++i)
        payload += set(1, "k" + std::to_string(i), std::string(each, 'd'));
    payload += set(1, "k8", std::string(494, 'e'));
    // The same size again replaces it; one byte more would pass the cap and changes nothing.
    payload += set(1, "k8", std::string(494, 'f'));
    // Request 2 is one byte longer than the value it would replace. The read in request 3 comes
    // after it, so the answer shows that the refused write left the old value in place.
    payload += set(2, "k8", std::string(495, 'g'));
    payload += get(3, "k8") + get(4, "nope");
    std::string reply = HEAD_200;
    // 16384 bytes is the largest frame payload HTTP/2 allows by default. The large envelopes
    // therefore spread over many frames, and the reader has to join them.
    for (size_t at = 0; at < payload.size(); at += 16384)
        reply += data_frame(payload.substr(at, 16384));
    reply += end_json("{}");
    const Reading r = read_reply(reply, state);
    // The end without a finished turn is expected and merely stops the reading; the blob requests
    // before it have been handled by then.
    EXPECT_EQ(r.error, "Cursor ended the run before the turn ended");
    EXPECT_EQ(state.blobs.total, provider::CURSOR_BLOB_STORE_CAP);
    ASSERT_EQ(state.blobs.entries.size(), 9u);
    EXPECT_EQ(state.blobs.entries.back().second, std::string(494, 'f'));
    // The client's data is joined before the search, so an answer is found even if it was split
    // across frames.
    std::string client_data;
    for (const auto& frame : h2_frames_of(r.sent))
        if (frame.type == 0)
            client_data += frame.payload;
    // The refusal carries the request number 2, so the service can tell which write failed. The
    // read of the unknown id, request 4, gets an empty result and not an error.
    EXPECT_NE(client_data.find(len(3, var(1, 2) + len(3, len(1, len(1, "blob store of this Run is full"))))), std::string::npos);
    EXPECT_NE(client_data.find(len(3, var(1, 4) + len(2, ""))), std::string::npos);
    EXPECT_NE(client_data.find(len(3, var(1, 3) + len(2, len(1, std::string(494, 'f'))))), std::string::npos);
}

TEST(CursorRunRequest, TheConversationSplitsIntoTranscriptAndCurrentMessage)
{
    using B = ContentBlock;
    // As the current message the two texts are joined with a blank line; as part of the history,
    // further down, they become two user entries.
    const ChatMessage two_texts{Role::User, {B{TextBlock{"one"}}, B{TextBlock{"two"}}}};
    {
        const ChatMessage only[] = {two_texts};
        const CursorSplit split = cursor_conversation_split(only);
        EXPECT_TRUE(split.transcript.empty());
        EXPECT_EQ(split.user_text, "one\n\ntwo");
    }
    {
        // The last message holds nothing but tool results, so they move into the transcript and
        // the current text is empty. A result finds its tool name through the id of the earlier
        // call: c1 gives "read", while c9 has no call and gets an empty name. The empty assistant
        // text is dropped.
        const ChatMessage turns[] = {
            two_texts,
            {Role::Assistant, {B{TextBlock{""}}, B{ToolUseBlock{"c1", "read", "", ""}}}},
            {Role::User, {B{ToolResultBlock{"c1", "body", false}}, B{ToolResultBlock{"c9", "lost", true}}}}};
        const CursorSplit split = cursor_conversation_split(turns);
        EXPECT_EQ(split.user_text, "");
        // The split is run through the prompt writer, so the test checks the transcript in the
        // form in which it is sent.
        CursorRunRequest run{.history = split.transcript};
        EXPECT_EQ(cursor_prompt_text(run),
                  "Previous conversation transcript (JSON):\n"
                  R"([{"role":"user","text":"one"},{"role":"user","text":"two"},)"
                  R"({"role":"assistant","content":[{"type":"tool_call","id":"c1","name":"read","args":{}}]},)"
                  R"({"role":"tool","tool_call_id":"c1","name":"read","result":"body","is_error":false},)"
                  R"({"role":"tool","tool_call_id":"c9","name":"","result":"lost","is_error":true}])"
                  "\n\nCurrent user message:\n");
    }
}

TEST(CursorRunRequest, FactsToolsAndHeaders)
{
    // The kernel release is trimmed before it is joined to "linux", and the time zone is the part
    // of the path after the zoneinfo directory.
    const provider::CursorFacts facts =
        cursor_client_facts_of(" 6.1.0-x \n", "/w", std::nullopt, "/bin/bash", "/usr/share/zoneinfo/Europe/Paris");
    EXPECT_EQ(facts.os, "linux 6.1.0-x");
    EXPECT_EQ(facts.shell, "/bin/bash");
    EXPECT_EQ(facts.time_zone, "Europe/Paris");
    // Missing and empty inputs fall back to defaults: the bare system name, a fixed shell name and
    // UTC.
    const provider::CursorFacts bare = cursor_client_facts_of(std::nullopt, "", "", "", std::nullopt);
    EXPECT_EQ(bare.os, "linux");
    EXPECT_EQ(bare.shell, "powershell.exe");
    EXPECT_EQ(bare.time_zone, "UTC");

    const OfferedToolRow rows[] = {{"question", "Ask", R"({"type":"object"})"}, {"read", "Read", "{}"}};
    const auto tools = cursor_tool_entries(rows);
    EXPECT_EQ(tools[0].name, "question");
    EXPECT_EQ(tools[0].description, "Ask");
    // The offered schema of the "question" tool is replaced by another one with a "questions"
    // member; the schema of the other tool is passed on as it came.
    EXPECT_TRUE(tools[0].schema->starts_with(R"({"type":"object","properties":{"questions")"));
    EXPECT_EQ(tools[1].server_name, "quarnel");
    EXPECT_EQ(*tools[1].schema, "{}");

    const auto headers = cursor_request_headers("t", "id-1", "");
    EXPECT_EQ(headers.size(), 10u); // no time-zone header for an empty zone
    H2FakePeer peer("");
    h2::H2Connection connection = peer.connect();
    // HTTP/2 requires lower-case header names. The name is refused with an error when the request
    // is opened, instead of being converted silently.
    const std::pair<std::string, std::string> upper[] = {{"X-Upper", "v"}};
    auto opened = h2::h2_open_request(connection, "/", "a", upper);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "invalid lower-case HTTP/2 header name");
}

// The service refuses the credential once: the token is refreshed and the turn runs again on a
// new connection; a second refusal is not repeated.
TEST(CursorTurn, ARefusedCredentialIsRenewedOnceAndTheTurnRunsAgain)
{
    // The token carries the count, so the first refresh gives "tok-2" and a second would give
    // "tok-3". Finding "tok-2" in the headers afterwards thus also shows that there was a single
    // refresh.
    struct Refresher : provider::TokenRefresher {
        int calls = 0;
        std::optional<provider::RefreshedToken> refresh(std::string_view) override
        {
            ++calls;
            return provider::RefreshedToken{"tok-" + std::to_string(calls + 1), 0};
        }
    };
    for (const bool second_ok : {true, false}) {
        SCOPED_TRACE(second_ok);
        // The status 401 is not in the HPACK static table, so it is written out: 48 names entry 8,
        // ":status", and 03 is the length of the value. The literal is split there because "4"
        // would otherwise be read as part of the hex escape.
        const std::string refused = h2_frame(1, h2::FLAG_END_HEADERS, 1, "\x48\x03" "401") + data_frame("no", h2::FLAG_END_STREAM);
        auto first = std::make_unique<H2FakePeer>(refused);
        auto second = std::make_unique<H2FakePeer>(second_ok ? HEAD_200 + data_frame(envelope(0, text_msg("hi")) + envelope(0, ended_msg()))
                                                             : refused);
        auto made = provider::request_config_cursor("tok-1", "https://cursor.test/agent.v1.AgentService/Run");
        ASSERT_TRUE(made);
        auto config = std::make_unique<provider::RequestConfig>(std::move(*made));
        // The config takes ownership on the next line. The plain pointer stays for reading the
        // call count, which has to happen before the config is reset below.
        auto* refresher = new Refresher;
        config->token_refresher.reset(refresher);
        int opened = 0;
        // The connector stands in for the real connect, so no connection to the host in the
        // address is made. It captures the local peers and the counter by reference and must not
        // be called after this round of the loop.
        config->cursor_session->state->connector = [&](http::SharedFlag) -> http::HttpResult<h2::H2Connection> {
            ++opened;
            h2::H2Connection connection = (opened == 1 ? *first : *second).connect();
            // The connection must come back with its HTTP/2 opening already written, ready for a
            // request.
            QUARNEL_TRY(h2::h2_write_opening(connection));
            return connection;
        };
        const ChatMessage messages[] = {{Role::User, {ContentBlock{TextBlock{"hello"}}}}};
        test::EventLines lines;
        auto ran = cursor_turn_with_reauth(*config, {.model = "m", .messages = messages}, stream_event_sink(lines));
        // Two connections in both rounds: the second refusal is reported with its status and does
        // not lead to a third attempt.
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(refresher->calls, 1);
        EXPECT_EQ(provider::headers_current_credential(config->headers), "tok-2");
        if (second_ok) {
            EXPECT_TRUE(ran) << ran.error().text;
            EXPECT_EQ(lines.lines[2], "TextDelta 0 [hi]");
        } else {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().status, 401);
            // After the second refusal the config also holds a time for the next refresh check.
            EXPECT_GT(config->next_refresh_check_ms, 0u);
        }
        // Closes the connection, so that the second peer can hand out what it received. The second
        // request must carry the new token.
        config.reset();
        const std::string sent = second->received();
        EXPECT_NE(sent.find("Bearer tok-2"), std::string::npos);
    }
}

// A cursor connection whose Runs go to scripted peers, one per connection in the order opened.
struct CursorTurnBench {
    // Declared before the config and so destroyed after it: the client's connections close while
    // their peers still exist.
    std::vector<std::unique_ptr<H2FakePeer>> peers;
    std::unique_ptr<provider::RequestConfig> config;
    size_t opened = 0;

    explicit CursorTurnBench(const std::vector<std::string>& replies)
    {
        for (const std::string& reply : replies)
            peers.push_back(std::make_unique<H2FakePeer>(reply));
        auto made = provider::request_config_cursor("tok-1", "https://cursor.test/agent.v1.AgentService/Run");
        EXPECT_TRUE(made);
        config = std::make_unique<provider::RequestConfig>(std::move(*made));
        // The connector captures this, so the bench must stay where it was built; a moved bench
        // would leave the connector with a dangling pointer.
        config->cursor_session->state->connector = [this](http::SharedFlag) -> http::HttpResult<h2::H2Connection> {
            // A connection more than the script has peers for becomes a transport error instead of
            // a read past the end of the list.
            if (opened >= peers.size())
                return std::unexpected(http::TransportError::bad_answer("no more peers"));
            h2::H2Connection connection = peers[opened++]->connect();
            QUARNEL_TRY(h2::h2_write_opening(connection));
            return connection;
        };
    }
    struct Ran {
        std::vector<std::string> events;
        std::string error;
        uint16_t status = 0;
    };
    // Runs one turn on the shared config, so a paused Run or a remembered refusal carries over
    // from one call to the next.
    Ran turn(std::string_view model, std::span<const ChatMessage> messages, std::optional<std::string_view> system = {})
    {
        test::EventLines lines;
        auto ran = cursor_turn_with_reauth(*config, {.model = model, .system = system, .messages = messages},
                                           stream_event_sink(lines));
        Ran out{lines.lines, {}, 0};
        if (!ran) {
            out.error = ran.error().text;
            out.status = ran.error().status;
        }
        return out;
    }
    // What the client sent to each peer, once the connection is closed.
    std::vector<std::string> sent()
    {
        // Resetting the config closes its connections, so no turn may be run after this call.
        config.reset();
        std::vector<std::string> out;
        for (auto& peer : peers)
            out.push_back(peer->received());
        return out;
    }
};

// Counts the RST_STREAM frames (type 3) for stream 1 with code 8, CANCEL, the way a client gives
// up its own request.
size_t rst_cancel_count(std::string_view sent)
{
    size_t count = 0;
    for (const auto& frame : h2_frames_of(sent))
        if (frame.type == 3 && frame.stream == 1 && frame.payload == quarnel::test::h2_u32(8))
            ++count;
    return count;
}

// Counts the messages the client sent on the request stream. Empty data frames are left out,
// because they can carry just the end of the stream.
size_t data_frame_count(std::string_view sent)
{
    size_t count = 0;
    for (const auto& frame : h2_frames_of(sent))
        if (frame.type == 0 && frame.stream == 1 && !frame.payload.empty())
            ++count;
    return count;
}

// The reply stops after the tool call without ending the stream, so the Run stays open while its
// call is pending.
const std::string PAUSE_AT_C1 = HEAD_200 + data_frame(envelope(0, tool_msg(7, "c1", "read", "")));
// Has no response head, because it continues a stream that already had one; FRESH_RUN starts a new
// stream and brings its own.
const std::string DONE_AFTER = data_frame(envelope(0, text_msg("done")) + envelope(0, ended_msg()));
const std::string FRESH_RUN = HEAD_200 + data_frame(envelope(0, text_msg("fresh")) + envelope(0, ended_msg()));

ChatMessage user_text(std::string text) { return {Role::User, {ContentBlock{TextBlock{std::move(text)}}}}; }

// The results of the paused calls continue the Run on its connection; anything else that the
// next turn carries opens a new Run after resetting the paused one.
TEST(CursorTurn, OnlyTheResultsOfThePausedCallsContinueTheRun)
{
    const ChatMessage asked = {Role::Assistant, {ContentBlock{ToolUseBlock{"c1", "read", "{}", ""}}}};
    const ChatMessage answered = {Role::User, {ContentBlock{ToolResultBlock{"c1", "file text", false}}}};
    struct Case {
        const char* what;
        std::string model;
        ChatMessage assistant;
        ChatMessage user;
        bool continues;
    };
    // Only the first case carries the result of the pending call c1, nothing beside it, and the
    // same model. The other cases change one of these: a text beside the result, the model, or the
    // call that is answered (c9 instead of c1).
    const Case cases[] = {
        {"the results alone", "m", asked, answered, true},
        {"an extra text block", "m", asked,
         {Role::User, {ContentBlock{ToolResultBlock{"c1", "file text", false}}, ContentBlock{TextBlock{"and more"}}}},
         false},
        {"another model", "m2", asked, answered, false},
        {"a result for no pending call", "m",
         {Role::Assistant, {ContentBlock{ToolUseBlock{"c9", "read", "{}", ""}}}},
         {Role::User, {ContentBlock{ToolResultBlock{"c9", "file text", false}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes the client never reads would make its close a reset that loses what it sent.
        CursorTurnBench bench(c.continues ? std::vector{PAUSE_AT_C1 + DONE_AFTER} : std::vector{PAUSE_AT_C1, FRESH_RUN});
        const ChatMessage first[] = {user_text("hi")};
        const auto paused = bench.turn("m", first);
        ASSERT_EQ(paused.error, "");
        EXPECT_TRUE(paused.events.back().starts_with("MessageDelta tool_use")) << paused.events.back();
        // A turn passes the whole conversation again, so the client itself has to recognise that
        // the last message answers the paused Run.
        const ChatMessage second[] = {user_text("hi"), c.assistant, c.user};
        const auto next = bench.turn(c.model, second);
        ASSERT_EQ(next.error, "");
        // The number of connections tells the two paths apart, and the first text delta tells
        // which script was read.
        EXPECT_EQ(bench.opened, c.continues ? 1u : 2u);
        EXPECT_EQ(next.events[2], c.continues ? "TextDelta 0 [done]" : "TextDelta 0 [fresh]");
        const std::vector<std::string> sent = bench.sent();
        // The request, then one envelope for the result when the Run goes on.
        EXPECT_EQ(data_frame_count(sent[0]), c.continues ? 2u : 1u);
        // A paused Run that is not continued is cancelled on its stream, so the service does not
        // go on waiting for results.
        EXPECT_EQ(rst_cancel_count(sent[0]), c.continues ? 0u : 1u);
    }
}

// A refused credential after part of the answer was shown is not tried again.
TEST(CursorTurn, ARefusedCredentialAfterShownTextIsNotRepeated)
{
    struct Refresher : provider::TokenRefresher {
        int calls = 0;
        std::optional<provider::RefreshedToken> refresh(std::string_view) override
        {
            ++calls;
            return provider::RefreshedToken{"tok-2", 0};
        }
    };
    // The response head says 200 and the refusal comes in the end envelope after the text "Hel". A
    // second attempt would repeat the text that was already shown.
    CursorTurnBench bench({HEAD_200 + data_frame(envelope(0, text_msg("Hel"))) +
                           end_json(R"({"error":{"code":"unauthenticated","message":"expired"}})")});
    auto* refresher = new Refresher;
    bench.config->token_refresher.reset(refresher);
    const ChatMessage messages[] = {user_text("hi")};
    const auto ran = bench.turn("m", messages);
    // The 401 comes from the code name in the end envelope, since the HTTP status was 200.
    EXPECT_EQ(ran.status, 401);
    EXPECT_EQ(ran.error, "expired");
    EXPECT_EQ(bench.opened, 1u);
    // No refresh is tried either: the new token would have no attempt to serve.
    EXPECT_EQ(refresher->calls, 0);
}

// A turn cancelled before it starts tells only the answer's start and its cancelled end, and
// resets the Run that waited for tool results.
TEST(CursorTurn, ACancelBeforeTheTurnEndsItAtOnceAndResetsThePausedRun)
{
    CursorTurnBench bench({PAUSE_AT_C1});
    // The flag is put in place before the first turn but not yet raised, so that turn runs
    // normally and leaves a paused Run behind.
    bench.config->client.cancel = std::make_shared<std::atomic<bool>>(false);
    const ChatMessage first[] = {user_text("hi")};
    ASSERT_EQ(bench.turn("m", first).error, "");
    bench.config->client.cancel->store(true);
    // These messages would continue the paused Run if the flag were down, so the cancel has to be
    // checked before the results are sent.
    const ChatMessage second[] = {user_text("hi"),
                                  {Role::Assistant, {ContentBlock{ToolUseBlock{"c1", "read", "{}", ""}}}},
                                  {Role::User, {ContentBlock{ToolResultBlock{"c1", "file text", false}}}}};
    const auto cancelled = bench.turn("m", second);
    // A cancelled turn counts as an answer with its own ending, not as an error.
    EXPECT_EQ(cancelled.error, "");
    ASSERT_EQ(cancelled.events.size(), 2u);
    EXPECT_EQ(cancelled.events[0], "MessageStart [m]");
    EXPECT_TRUE(cancelled.events[1].starts_with("MessageDelta cancelled")) << cancelled.events[1];
    EXPECT_EQ(bench.opened, 1u);
    const std::vector<std::string> sent = bench.sent();
    // The reset went out and the tool result did not: the one data frame is the request of the
    // first turn.
    EXPECT_EQ(rst_cancel_count(sent[0]), 1u);
    EXPECT_EQ(data_frame_count(sent[0]), 1u);
}

// The byte before the prompt's length tells its field: 0x42 is field 8, 0x12 field 2 of field 29.
char prompt_field_tag(std::string_view sent, std::string_view prompt)
{
    std::string data;
    for (const auto& frame : h2_frames_of(sent))
        if (frame.type == 0)
            data += frame.payload;
    const size_t at = data.find(prompt);
    return at == std::string::npos || at < 2 ? '?' : data[at - 2];
}

// Once the service refused the custom system prompt, later turns of the same conversation send it
// in its other field at once, without a first failing attempt.
TEST(CursorTurn, ARefusedCustomPromptIsSentInItsOtherFieldFromThenOn)
{
    const std::string refusal =
        HEAD_200 + end_json(R"({"error":{"code":"permission_denied","message":"Custom system prompt is not enabled"}})");
    // The first turn uses up two peers, the refusal and the repeated attempt; the second turn
    // should need just the third.
    CursorTurnBench bench({refusal, FRESH_RUN, FRESH_RUN});
    const ChatMessage first[] = {user_text("hi")};
    const auto one = bench.turn("m", first, "SYSTEM-PROMPT-TEXT");
    // The refusal stays inside the turn: the caller sees the answer of the second attempt and no
    // error.
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(bench.opened, 2u);
    // The first user message is the same as before and the answer follows it, which makes this a
    // later turn of the same conversation.
    const ChatMessage second[] = {user_text("hi"), {Role::Assistant, {ContentBlock{TextBlock{"fresh"}}}},
                                  user_text("again")};
    const auto two = bench.turn("m", second, "SYSTEM-PROMPT-TEXT");
    EXPECT_EQ(two.error, "");
    EXPECT_EQ(two.events[2], "TextDelta 0 [fresh]");
    EXPECT_EQ(bench.opened, 3u);
    const std::vector<std::string> sent = bench.sent();
    // The first attempt uses field 8. The second connection already belongs to the same turn, and
    // the third shows that the choice was remembered.
    EXPECT_EQ(prompt_field_tag(sent[0], "SYSTEM-PROMPT-TEXT"), '\x42');
    EXPECT_EQ(prompt_field_tag(sent[1], "SYSTEM-PROMPT-TEXT"), '\x12');
    EXPECT_EQ(prompt_field_tag(sent[2], "SYSTEM-PROMPT-TEXT"), '\x12');
}

} // namespace
} // namespace quarnel::ai::cursor
