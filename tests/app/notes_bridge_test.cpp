#include "app/notes_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/text.h"
#include "text/base64.h"

namespace quarnel::app {
namespace {

using namespace std::chrono_literals;

// The sequences written so far, each without its envelope and terminator; the buffer emptied.
std::vector<std::string> bridge_taken(NotesBridge& bridge)
{
    std::vector<std::string> out;
    std::string_view rest = bridge.out;
    while (!rest.empty()) {
        EXPECT_TRUE(rest.starts_with(console::NOTES_ENVELOPE)) << rest;
        const size_t end = rest.find("\x1b\\", 1);
        out.emplace_back(rest.substr(console::NOTES_ENVELOPE.size(), end - console::NOTES_ENVELOPE.size()));
        rest.remove_prefix(end + 2);
    }
    bridge.out.clear();
    return out;
}

// The JSON body of an `add` (one piece).
std::string add_json_body(std::string_view message)
{
    const size_t at = message.find(";data=");
    EXPECT_NE(at, std::string_view::npos) << message;
    return text::b64_decode_lenient(message.substr(at + 6)).value_or("");
}

std::string message_field(std::string_view message, std::string_view name)
{
    const std::string text = "hello" + std::string(message.substr(message.find(';')));
    const std::optional<console::NotesPayload> payload = console::notes_payload_read(text);
    return std::string(payload ? payload->field(name).value_or("") : "");
}

NoteRecord plain_note(std::string title, bool status = false, bool replace = false)
{
    return NoteRecord{std::move(title), "", {}, "body", status, replace};
}

struct BridgeFixture {
    NotesBridge bridge;
    Instant now{std::chrono::seconds(1000)};

    // Started from TERM_PROGRAM and answered with key "k1".
    BridgeFixture(bool keyed = true)
    {
        notes_bridge_start(bridge, "", false, now);
        bridge.out.clear();
        if (keyed)
            notes_hello_take(bridge, console::NotesHelloAnswer{"a1", "", {}}, now);
    }
    void add(NoteRecord record) { notes_bridge_submit(bridge, NoteCommand{NoteCommandKind::Add, std::move(record)}, now); }
    void added(std::string_view id, bool ok, std::optional<std::string> number, std::optional<std::string> err = {})
    {
        notes_added_message(bridge, console::NotesAdded{std::string(id), ok, std::move(number), std::move(err)}, now);
    }
    void tick(std::chrono::milliseconds later)
    {
        now += later;
        notes_bridge_tick(bridge, now);
    }
};

TEST(NotesBridge, NotesBeforeTheHandshakeWaitAndFollowEachOtherPaced)
{
    BridgeFixture b(false);
    for (int i = 1; i <= 5; ++i)
        b.add(plain_note("note " + std::to_string(i)));
    EXPECT_TRUE(bridge_taken(b.bridge).empty()) << "a handshake is pending already";
    notes_hello_take(b.bridge, console::NotesHelloAnswer{"a1", "", {}}, b.now);
    std::vector<std::string> sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::json_object_get_string(add_json_body(sent[0]), "title"), "note 2") << "the oldest went out of the full queue";
    EXPECT_EQ(message_field(sent[0], "id"), "n1");
    b.added("n1", true, "1");
    b.tick(1000ms);
    EXPECT_TRUE(bridge_taken(b.bridge).empty()) << "1.05 s apart";
    b.tick(60ms);
    sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::json_object_get_string(add_json_body(sent[0]), "title"), "note 3");
}

TEST(NotesBridge, TwoQueuedReplaceNotesKeepOnlyTheSecondInTheFirstsPlace)
{
    NotesBridge bridge;
    notes_queue_push(bridge, {plain_note("a"), {}, false});
    notes_queue_push(bridge, {plain_note("r1", false, true), {}, false});
    notes_queue_push(bridge, {plain_note("b"), {}, false});
    notes_queue_push(bridge, {plain_note("r2", false, true), {}, false});
    ASSERT_EQ(bridge.queue.size(), 3u);
    EXPECT_EQ(bridge.queue[1].note.title, "r2");
    notes_queue_push(bridge, {plain_note("s1", true), {}, false});
    notes_queue_push(bridge, {plain_note("s2", true), {}, false});
    EXPECT_EQ(bridge.queue.size(), 4u);
    EXPECT_EQ(bridge.queue.back().note.title, "s2");
    EXPECT_EQ(std::ranges::count_if(bridge.queue, [](const NotesQueueItem& i) { return i.note.status; }), 1);
}

TEST(NotesBridge, AStatusNoteHidesTheShownOneAndAHideInFlightWaitsForItsNumber)
{
    BridgeFixture b;
    b.add(plain_note("s1", true));
    b.added(message_field(bridge_taken(b.bridge)[0], "id"), true, "9");
    EXPECT_EQ(b.bridge.shown_status_note, "9");
    b.add(plain_note("s2", true));
    std::vector<std::string> sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].starts_with("hide;")) << sent[0];
    EXPECT_EQ(message_field(sent[0], "note"), "9");
    EXPECT_TRUE(sent[1].starts_with("add;"));
    const std::string id = message_field(sent[1], "id");
    notes_bridge_submit(b.bridge, NoteCommand{NoteCommandKind::Hide, {}}, b.now);
    EXPECT_TRUE(bridge_taken(b.bridge).empty());
    b.added(id, true, "10");
    sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(message_field(sent[0], "note"), "10");
    EXPECT_FALSE(b.bridge.shown_status_note);
}

TEST(NotesBridge, AReplaceNoteWaitsForTheOrdinaryNotesNumber)
{
    BridgeFixture b;
    b.add(plain_note("first"));
    const std::string id = message_field(bridge_taken(b.bridge)[0], "id");
    b.add(plain_note("update", false, true));
    EXPECT_TRUE(bridge_taken(b.bridge).empty());
    b.added("n99", true, "3");
    EXPECT_TRUE(bridge_taken(b.bridge).empty()) << "an id in neither slot changes nothing";
    b.added(id, true, "3");
    const std::vector<std::string> sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::json_object_get_string(add_json_body(sent[0]), "note"), "3");
}

TEST(NotesBridge, TheBodyGivesWayToTheLimitAndLongBodiesGoInChunks)
{
    BridgeFixture b;
    b.bridge.limits.max_note = 200;
    b.add(NoteRecord{"T", "", {}, std::string(1000, 'x'), false, false});
    std::vector<std::string> sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    const std::string body = add_json_body(sent[0]);
    EXPECT_LE(body.size(), 200u);
    EXPECT_GT(body.size(), 150u);

    BridgeFixture big;
    // 2688 bytes of JSON encode to exactly 3584 characters: one piece; one byte more: two chunks.
    const std::string empty = console::note_body_json("T", "", {}, "", std::nullopt);
    big.add(NoteRecord{"T", "", {}, std::string(2688 - empty.size(), 'y'), false, false});
    sent = bridge_taken(big.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(message_field(sent[0], "seq"), "");
    big.added(message_field(sent[0], "id"), true, "1");
    big.add(NoteRecord{"T", "", {}, std::string(2689 - empty.size(), 'y'), false, false});
    sent = bridge_taken(big.bridge);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(message_field(sent[0], "last"), "0");
    EXPECT_EQ(message_field(sent[1], "seq"), "1");
    EXPECT_EQ(message_field(sent[1], "data").size(), 2u) << "2689 bytes are 3586 characters";
}

TEST(NotesBridge, SecretsAndEmptyNotesAreNeverSent)
{
    BridgeFixture b;
    b.add(NoteRecord{"key", "", {}, "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----", false, false});
    b.add(NoteRecord{" ", "", {}, "  \n", false, false});
    EXPECT_TRUE(bridge_taken(b.bridge).empty());
    EXPECT_TRUE(b.bridge.failures.empty());
    EXPECT_EQ(b.bridge.counter, 0u);
}

TEST(NotesBridge, APassingRefusalIsTriedOnceMoreAndASecondOneRecorded)
{
    BridgeFixture b;
    b.add(plain_note("busy note"));
    b.added(message_field(bridge_taken(b.bridge)[0], "id"), false, std::nullopt, "busy");
    b.tick(1000ms);
    EXPECT_TRUE(bridge_taken(b.bridge).empty());
    b.tick(100ms);
    const std::vector<std::string> again = bridge_taken(b.bridge);
    ASSERT_EQ(again.size(), 1u);
    b.added(message_field(again[0], "id"), false, std::nullopt, "busy");
    ASSERT_EQ(b.bridge.failures.size(), 1u);
    EXPECT_EQ(b.bridge.failures[0], (NoteFailure{"busy note", "busy"}));
}

TEST(NotesBridge, AKeyErrorOrASilenceStartsANewHandshake)
{
    BridgeFixture b;
    b.add(plain_note("keyed"));
    b.added(message_field(bridge_taken(b.bridge)[0], "id"), false, std::nullopt, "expired_key");
    EXPECT_FALSE(b.bridge.key);
    std::vector<std::string> sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("hello;")) << sent[0];
    notes_hello_take(b.bridge, console::NotesHelloAnswer{"b2", "", {}}, b.now);
    sent = bridge_taken(b.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(message_field(sent[0], "k"), "b2");

    BridgeFixture quiet;
    quiet.add(plain_note("silent"));
    (void)bridge_taken(quiet.bridge);
    quiet.tick(3000ms);
    sent = bridge_taken(quiet.bridge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("hello;"));
    notes_hello_take(quiet.bridge, console::NotesHelloAnswer{"c3", "", {}}, quiet.now);
    ASSERT_EQ(bridge_taken(quiet.bridge).size(), 1u);
    quiet.tick(3000ms);
    ASSERT_EQ(quiet.bridge.failures.size(), 1u);
    EXPECT_EQ(quiet.bridge.failures[0], (NoteFailure{"silent", "timeout"}));
}

TEST(NotesBridge, FailureReasonsInBase64AreKeptAsTheirReadableText)
{
    NotesBridge bridge;
    std::string readable;
    text::b64url_encode(readable, "pane closed");
    std::string control;
    text::b64url_encode(control, "a\x01");
    notes_failure_push(bridge, "  one\n two ", readable);
    notes_failure_push(bridge, "t", control);
    notes_failure_push(bridge, "t", "   ");
    ASSERT_EQ(bridge.failures.size(), 3u);
    EXPECT_EQ(bridge.failures[0], (NoteFailure{"one two", "pane closed"}));
    EXPECT_EQ(bridge.failures[1].reason, control);
    EXPECT_EQ(bridge.failures[2].reason, std::nullopt);
    for (int i = 0; i < 3; ++i)
        notes_failure_push(bridge, "more", std::nullopt);
    EXPECT_EQ(bridge.failures.size(), 4u);
    EXPECT_EQ(bridge.failures.front().reason, std::nullopt) << "the oldest went";
}

// A reply's chunks under the session's key; `data` of the whole JSON body split at `cuts`.
std::vector<console::NotesPayload> reply_chunk_payloads(std::string_view key, std::string_view id, std::string_view body,
                                                std::vector<size_t> seqs, std::vector<std::string>& storage)
{
    std::string encoded;
    text::b64url_encode(encoded, body);
    const size_t count = seqs.size();
    const size_t step = (encoded.size() + count - 1) / count;
    storage.clear();
    storage.reserve(count);
    for (size_t i = 0; i < count; ++i)
        storage.push_back("reply;k=" + std::string(key) + ";id=" + std::string(id) + ";seq=" + std::to_string(seqs[i]) +
                          ";last=" + (i + 1 == count ? "1" : "0") + ";data=" + encoded.substr(i * step, step));
    std::vector<console::NotesPayload> out;
    for (const std::string& text : storage)
        out.push_back(*console::notes_payload_read(text));
    return out;
}

TEST(NotesBridge, RepliesAreReassembledInOrderAndAcknowledged)
{
    BridgeFixture b;
    const std::string body = R"({"id":"r-1","note":"5","text":"yes please"})";
    std::vector<std::string> storage_a, storage_b;
    const auto a = reply_chunk_payloads("a1", "t1", body, {0, 1, 2}, storage_a);
    const auto c = reply_chunk_payloads("a1", "t2", R"({"id":"has space","note":"6","text":"no"})", {0, 1}, storage_b);
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, a[0]));
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, c[0]));
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, a[1]));
    const std::optional<console::NoteReply> second = notes_reply_chunk_apply(b.bridge, c[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "no");
    const std::optional<console::NoteReply> first = notes_reply_chunk_apply(b.bridge, a[2]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "yes please");
    const std::vector<std::string> acks = bridge_taken(b.bridge);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0], "ack;k=a1;id=t2") << "a body id with a space: the transport id";
    EXPECT_EQ(acks[1], "ack;k=a1;id=r-1");
    EXPECT_TRUE(b.bridge.reply_chunks.empty());
}

TEST(NotesBridge, BadChunksAndRepliesWithoutTheSessionsKeyAreDropped)
{
    BridgeFixture b;
    std::vector<std::string> storage;
    const auto gap = reply_chunk_payloads("a1", "t1", R"({"id":"r","note":"1","text":"x"})", {0, 2}, storage);
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, gap[0]));
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, gap[1]));
    EXPECT_TRUE(b.bridge.reply_chunks.empty());
    std::vector<std::string> storage2;
    const auto late = reply_chunk_payloads("a1", "t9", R"({"id":"r","note":"1","text":"x"})", {1, 2}, storage2);
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, late[0])) << "seq 1 for an unknown id";
    std::vector<std::string> storage3;
    const auto foreign = reply_chunk_payloads("ff", "t3", R"({"id":"r","note":"1","text":"x"})", {0}, storage3);
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, foreign[0])) << "another key";
    std::vector<std::string> storage4;
    const auto keyless = reply_chunk_payloads("", "t3", R"({"id":"r","note":"1","text":"x"})", {0}, storage4);
    EXPECT_FALSE(notes_reply_chunk_apply(b.bridge, keyless[0]));
    EXPECT_TRUE(bridge_taken(b.bridge).empty()) << "nothing is acknowledged";
}

TEST(NotesBridge, OnlyNotesTheTerminalShowedForThisSessionCanBeAnswered)
{
    BridgeFixture b;
    b.add(plain_note("asked"));
    b.added(message_field(bridge_taken(b.bridge)[0], "id"), true, "42");
    EXPECT_TRUE(notes_reply_is_own(b.bridge, "ID#ID#42"));
    EXPECT_TRUE(notes_reply_is_own(b.bridge, "000000042"));
    EXPECT_FALSE(notes_reply_is_own(b.bridge, "43"));
    EXPECT_FALSE(notes_reply_is_own(b.bridge, ""));
    EXPECT_FALSE(notes_reply_is_own(b.bridge, "ID#4x2"));
}

TEST(NotesBridge, ByeForgetsTheKeyAndTheQueue)
{
    BridgeFixture b;
    b.bridge.queue.push_back({plain_note("left"), {}, false});
    notes_bridge_bye(b.bridge);
    EXPECT_EQ(bridge_taken(b.bridge), std::vector<std::string>{"bye;k=a1"});
    EXPECT_FALSE(b.bridge.key);
    EXPECT_TRUE(b.bridge.queue.empty());
    notes_bridge_bye(b.bridge);
    EXPECT_TRUE(b.bridge.out.empty()) << "without a key nothing";
}

TEST(NotesBridge, AProbedBridgeWithoutAnAnswerSaysHelloTwiceThenDropsNotes)
{
    NotesBridge bridge;
    Instant now{std::chrono::seconds(5)};
    notes_bridge_start(bridge, "s", true, now);
    EXPECT_EQ(bridge_taken(bridge).size(), 1u);
    notes_bridge_submit(bridge, NoteCommand{NoteCommandKind::Add, plain_note("x")}, now);
    EXPECT_TRUE(bridge.queue.empty()) << "a probed bridge drops notes until it is confirmed";
    now += 1500ms;
    notes_bridge_tick(bridge, now);
    const std::vector<std::string> again = bridge_taken(bridge);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].starts_with("hello;"));
    EXPECT_FALSE(bridge.handshake_deadline) << "no third hello";
    EXPECT_EQ(notes_bridge_next_wake(bridge), std::nullopt);
}

} // namespace
} // namespace quarnel::app
