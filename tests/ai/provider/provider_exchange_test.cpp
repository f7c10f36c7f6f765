// The provider stream request and its exchange against a scripted HTTP server on loopback:
// streamed answers decoded into events, the new sign-in after a refused credential, stale kept
// connections, end markers, leftovers, oversized events, turn state and warmed connections.
#include <gtest/gtest.h>

#include "platform/wall_clock.h"

#include <atomic>

#include "ai/dialects/chat_stream.h"
#include "ai/http/credential_guard.h"
#include "ai/provider/stream_request.h"
#include "tests/ai/http_peers.h"
#include "tests/ai/provider_answers.h"
#include "tests/ai/stream_event_text.h"

namespace quarnel::ai::provider {
namespace {

using test_answers::sse_answer;

using http::TransportError;
using quarnel::test::ScriptPeer;

// The length is taken from the body, so the client knows where the answer ends without the
// connection closing. The content type says JSON whatever the body holds, including the plain
// texts used below.
std::string status_answer(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\ncontent-type: application/json\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives the consumer two pieces, one per data line; the keep-alive comment between them yields
// none. The counts of 2 and 4 in the tests rest on this.
const std::string CHAT_EVENTS = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                                ": keep-alive\n\n"
                                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo\"},"
                                "\"finish_reason\":\"stop\"}]}\n\n";
// Must stay below CHAT_EVENTS, since constants of one source file are initialized from top to
// bottom. The marker ends the stream and is not handed on as a piece.
const std::string CHAT_DONE = CHAT_EVENTS + "data: [DONE]\n\n";

// Keeps every piece the consumer receives.
struct Received {
    std::vector<std::string> pieces;
    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the request. Pieces from several requests add up in the same list.
    ChunkConsumer consumer()
    {
        return [this](std::string_view bytes) { pieces.emplace_back(bytes); };
    }
};

// The peer listens on loopback, where the guard against credentials over plain HTTP lets the key
// through.
RequestConfig chat_config(const ScriptPeer& peer, const std::string& key = "old")
{
    return *request_config_chat(key, peer.url("/v1/chat/completions"));
}

// The tokens expire an hour ahead, so one just handed out is not due again within the test. An
// exhausted list returns before the count is raised, so calls counts the tokens given, not the
// times it was asked.
struct FakeRefresher final : TokenRefresher {
    std::vector<std::string> tokens; // handed out in order, then nothing
    size_t calls = 0;
    std::optional<RefreshedToken> refresh(std::string_view) override
    {
        if (calls >= tokens.size())
            return std::nullopt;
        return RefreshedToken{tokens[calls++], platform::unix_time_millis() + 3'600'000};
    }
};

// Overrides reload alone and gives the same answer however often it is asked; key_recheck keeps
// the behavior of the base class.
struct FixedSource final : CredentialSource {
    CredentialAnswer answer;
    explicit FixedSource(CredentialAnswer a) : answer(std::move(a)) {}
    CredentialAnswer reload(std::string_view) override { return answer; }
};

// The line break is part of the search, so "Bearer new" does not match a longer value that starts
// the same way. Upper and lower case count.
bool head_has(const std::string& head, const std::string& line) { return head.find(line + "\r\n") != std::string::npos; }

TEST(ProviderStreamRequest, ChatCompletionsAnswerComesBackAsStreamEvents)
{
    // The outer list has an entry for each connection the peer accepts, and the inner one the
    // answers sent on it in order.
    ScriptPeer peer({{{sse_answer(CHAT_DONE)}}});
    RequestConfig config = chat_config(peer);
    ChatStreamState state;
    test::EventLines events;
    // The state outlives the single chunk: the first piece opens the text block, and the second
    // adds "lo" to that block without a second BlockStart.
    const auto decode = [&](std::string_view chunk) { chat_stream_chunk_decode(state, chunk, stream_event_sink(events)); };
    ASSERT_TRUE(provider_stream_request(config, R"({"model":"m","stream":true})", decode));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"BlockStart Text 1 [] []", "TextDelta 1 [Hel]",
                                                      "TextDelta 1 [lo]", "MessageDelta end_turn"}));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(head_has(requests[0].head, "authorization: Bearer old")) << requests[0].head;
    // The length of {"model":"m","stream":true} in bytes, so the body went out unaltered.
    EXPECT_EQ(requests[0].body_length, 27u);
    EXPECT_TRUE(config.client.connection.has_value()); // kept for the next exchange
    EXPECT_TRUE(config.sse.unconsumed().empty());
}

TEST(ProviderStreamRequest, RefusedCredentialIsRefreshedAndSentOnceMore)
{
    const std::string r401 = status_answer("401 Unauthorized", R"({"error":"expired"})");
    // The good answer waits both on the first connection and on a second one, so the test holds
    // whether or not the client keeps the connection after the 401.
    ScriptPeer peer({{{r401}, {sse_answer(CHAT_DONE)}}, {{sse_answer(CHAT_DONE)}}});
    RequestConfig config = chat_config(peer);
    auto refresher = std::make_unique<FakeRefresher>();
    refresher->tokens = {"fresh"};
    FakeRefresher* fake = refresher.get();
    config.token_refresher = std::move(refresher);
    config.token_expires_ms = platform::unix_time_millis() + 3'600'000; // not due before the first send
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    EXPECT_EQ(fake->calls, 1u);
    // Both pieces belong to the second answer; the body of the 401 does not reach the consumer.
    EXPECT_EQ(received.pieces.size(), 2u);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(head_has(requests[0].head, "authorization: Bearer old"));
    EXPECT_TRUE(head_has(requests[1].head, "authorization: Bearer fresh")) << requests[1].head;
}

TEST(ProviderStreamRequest, SecondRefusalStandsAndPausesRefreshes)
{
    const std::string r401 = status_answer("401 Unauthorized", "no");
    for (const bool with_remedy : {false, true}) {
        SCOPED_TRACE(with_remedy);
        ScriptPeer peer({{{r401}, {r401}}, {{r401}}});
        RequestConfig config = chat_config(peer);
        auto refresher = std::make_unique<FakeRefresher>();
        // A second token is ready, so it is the rule of one resend that ends the request, not a
        // refresher with nothing left.
        refresher->tokens = {"fresh", "fresher"};
        config.token_refresher = std::move(refresher);
        if (with_remedy)
            config.auth_failure_message = "`quarnel login openai`";
        Received received;
        const auto result = provider_stream_request(config, "{}", received.consumer());
        ASSERT_FALSE(result);
        // The remedy text, where the config has one, turns the plain status error into
        // key_rejected; status and body are the same in both.
        EXPECT_EQ(result.error(), with_remedy ? TransportError::key_rejected(401, "no", "`quarnel login openai`")
                                              : TransportError::http_status(401, "no"));
        EXPECT_EQ(peer.requests().size(), 2u);
        // The pause is set although the refresh itself gave a new token, because that token was
        // refused too. It began a little before this clock reading, hence 59 seconds and not 60.
        EXPECT_GE(config.next_refresh_check_ms, platform::unix_time_millis() + 59'000);
    }
}

TEST(ProviderStreamRequest, WhichRefusalsAskForANewSignIn)
{
    struct Case {
        const char* name;
        std::string first;
        // Also the expected success: a resend meets the good answer, and without one the first
        // refusal is the result.
        bool resent;
    };
    // A 401 is enough by its status. A 403 needs "unauthenticated" in its body in lower case, so
    // the capitals row is not resent, and a 500 is not taken for a credential problem.
    const Case cases[] = {
        {"401", status_answer("401 Unauthorized", "x"), true},
        {"403 unauthenticated", status_answer("403 Forbidden", R"({"status":"unauthenticated"})"), true},
        {"403 in capitals", status_answer("403 Forbidden", R"({"status":"UNAUTHENTICATED"})"), false},
        {"403 other", status_answer("403 Forbidden", "region"), false},
        {"500", status_answer("500 Oops", "x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good answer is queued for the other rows as well, so a resend that should not happen
        // would succeed and be noticed.
        ScriptPeer peer({{{c.first}, {sse_answer(CHAT_DONE)}}, {{sse_answer(CHAT_DONE)}}});
        RequestConfig config = chat_config(peer);
        auto refresher = std::make_unique<FakeRefresher>();
        refresher->tokens = {"fresh"};
        config.token_refresher = std::move(refresher);
        Received received;
        EXPECT_EQ(provider_stream_request(config, "{}", received.consumer()).has_value(), c.resent);
        EXPECT_EQ(peer.requests().size(), c.resent ? 2u : 1u);
    }
}

TEST(ProviderStreamRequest, WithoutRefresherTheStoredCredentialIsReloaded)
{
    const std::string r401 = status_answer("401 Unauthorized", "x");
    struct Case {
        const char* name;
        // No value means no source is installed, which is not the same as a source answering
        // Unchanged. Both leave the 401 as the error.
        std::optional<CredentialAnswer> answer;
        bool signed_in;
        size_t requests;
        std::optional<TransportError> error;
    };
    // The new token row needs signed_in, since a key account's new credential would count as an
    // identity change and not be sent. Sign-out and identity change replace the HTTP error with
    // their own refusal text, after a single request.
    const Case cases[] = {
        {"no hooks", std::nullopt, false, 1, TransportError::http_status(401, "x")},
        {"new token", CredentialAnswer{CredentialAnswer::Kind::NewCredential, "new", 1}, true, 2, std::nullopt},
        {"unchanged", CredentialAnswer{CredentialAnswer::Kind::Unchanged}, true, 1, TransportError::http_status(401, "x")},
        {"signed out", CredentialAnswer{CredentialAnswer::Kind::SignedOut, "account a was signed out"}, true, 1,
         TransportError::refused("account a was signed out")},
        {"identity changed", CredentialAnswer{CredentialAnswer::Kind::IdentityChanged}, true, 1,
         TransportError::refused(TEXT_IDENTITY_CHANGED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer({{{r401}, {sse_answer(CHAT_DONE)}}, {{sse_answer(CHAT_DONE)}}});
        RequestConfig config = chat_config(peer);
        config.signed_in = c.signed_in;
        if (c.answer)
            config.credential_source = std::make_unique<FixedSource>(*c.answer);
        Received received;
        const auto result = provider_stream_request(config, "{}", received.consumer());
        EXPECT_EQ(result.has_value(), !c.error.has_value());
        // Tests both sides, so a result that disagrees with the table fails above without error()
        // being read from a success.
        if (c.error && !result) {
            EXPECT_EQ(result.error(), *c.error);
        }
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (c.requests == 2) {
            EXPECT_TRUE(head_has(requests[1].head, "authorization: Bearer new"));
        }
    }
}

TEST(ProviderStreamRequest, RefusedConnectionsSendNothing)
{
    ScriptPeer peer({{{sse_answer(CHAT_DONE)}}});
    RequestConfig refused = chat_config(peer);
    refused.refusal = "account a was signed out outside this session";
    Received received;
    EXPECT_EQ(provider_stream_request(refused, "{}", received.consumer()).error(),
              TransportError::refused("account a was signed out outside this session"));
    RequestConfig changed = chat_config(peer);
    // With both set, the identity change wins: this text must not appear in the error.
    changed.refusal = "ignored";
    changed.identity_changed = true;
    EXPECT_EQ(provider_stream_request(changed, "{}", received.consumer()).error(),
              TransportError::refused("account identity changed: reconnect with /model or /accounts before sending "
                                      "another request"));
    // The peer has an answer ready, so zero accepts shows that the refusal came before a
    // connection was opened.
    EXPECT_EQ(peer.accepts(), 0);
}

TEST(ProviderStreamRequest, KeysStayOffPlainHttpToOtherMachines)
{
    ScriptPeer peer({{{sse_answer(CHAT_DONE)}}});
    // The guard has to judge by the host in the address. The pinned address below leads to the
    // loopback peer, so a key let through would really arrive there and show up as an accept.
    RequestConfig config = *request_config_chat("secret", "http://api.example.test:" + std::to_string(peer.port()) + "/v1");
    config.client.pinned_addresses =
        http::SocketAddressList{*platform::SocketAddress::from_literal("127.0.0.1", peer.port())};
    const auto result = provider_stream_request(config, "{}", [](std::string_view) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TransportError::refused(http::TEXT_PLAIN_HTTP_CREDENTIAL));
    EXPECT_EQ(peer.accepts(), 0);
}

TEST(ProviderExchange, StaleKeptConnectionIsResentOnAFreshOne)
{
    // After its first answer the peer closes its sending side. The client has a complete answer
    // and keeps the connection, and finds it dead only when the second request uses it.
    ScriptPeer peer({{{.reply = sse_answer(CHAT_DONE), .half_close = true}}, {{sse_answer(CHAT_DONE)}}});
    RequestConfig config = chat_config(peer);
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    ASSERT_TRUE(config.client.connection.has_value());
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    EXPECT_EQ(peer.accepts(), 2);
    // Two pieces for each of the two requests: the resend neither loses nor repeats a piece.
    EXPECT_EQ(received.pieces.size(), 4u);
}

TEST(ProviderExchange, EndMarkerRules)
{
    struct Case {
        const char* name;
        std::string body;
        // With the quirk set, a stream without [DONE] counts as cut off; without it, the end of
        // the body is end enough.
        bool quirk;
        size_t pieces;
        std::optional<TransportError> error;
    };
    const TransportError dropped =
        TransportError::network("the stream ended before the answer did — the connection dropped");
    // In the failing row the two pieces have reached the consumer before the error comes back, so
    // an error does not mean that nothing was delivered. The marker alone gives no piece and no
    // error.
    const Case cases[] = {
        {"quirk provider with the marker", CHAT_DONE, true, 2, std::nullopt},
        {"quirk provider without the marker", CHAT_EVENTS, true, 2, dropped},
        {"quirk provider, marker only", "data: [DONE]\n\n", true, 0, std::nullopt},
        {"other provider without the marker", CHAT_EVENTS, false, 2, std::nullopt},
        {"other provider, marker only", "data: [DONE]\n\n", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer({{{sse_answer(c.body)}}});
        RequestConfig config = chat_config(peer);
        config.provider_quirk = c.quirk;
        Received received;
        const auto result = provider_stream_request(config, "{}", received.consumer());
        EXPECT_EQ(received.pieces.size(), c.pieces);
        EXPECT_EQ(result.has_value(), !c.error.has_value());
        if (c.error && !result) {
            EXPECT_EQ(result.error(), *c.error);
        }
    }
}

TEST(ProviderExchange, BareErrorObjectOfAChatStreamReachesTheDecoder)
{
    // There is no "data:" in front, so the SSE reader makes no event of it and the text is left
    // over at the end. The blanks and line breaks around it test the trimming.
    const std::string bare = "\r\n  {\"error\":{\"message\":\"bad key\",\"type\":\"invalid_request\"}} \n";
    struct Case {
        const char* name;
        WireDialect family;
        std::string body;
        std::vector<std::string> pieces;
    };
    // The leftover is passed on for chat completions alone, and only if the trimmed text begins
    // with {"error" and its closing quote. That is exactly eight bytes, so the seven-byte row
    // delivers nothing. A leftover that is not passed on is dropped without an error.
    const Case cases[] = {
        {"chat completions", WireDialect::ChatCompletions, bare,
         {"{\"error\":{\"message\":\"bad key\",\"type\":\"invalid_request\"}}"}},
        {"responses keeps quiet", WireDialect::OpenAiResponses, bare, {}},
        {"eight bytes", WireDialect::ChatCompletions, " {\"error\"\n", {"{\"error\""}},
        {"seven bytes", WireDialect::ChatCompletions, "{\"error", {}},
        {"not an error", WireDialect::ChatCompletions, "{\"choices\":[]}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer({{{sse_answer(c.body)}}});
        RequestConfig config = chat_config(peer);
        config.wire_family = c.family;
        Received received;
        EXPECT_TRUE(provider_stream_request(config, "{}", received.consumer()));
        EXPECT_EQ(received.pieces, c.pieces);
        // The leftover is gone even in the rows that did not deliver it, so it cannot run into the
        // next answer.
        EXPECT_TRUE(config.sse.unconsumed().empty());
    }

    // The same body through the real decoder: the request still counts as a success, and the
    // failure shows as a single StreamError event.
    ScriptPeer peer({{{sse_answer(bare)}}});
    RequestConfig config = chat_config(peer);
    ChatStreamState state;
    test::EventLines events;
    ASSERT_TRUE(provider_stream_request(config, "{}", [&](std::string_view chunk) {
        chat_stream_chunk_decode(state, chunk, stream_event_sink(events));
    }));
    ASSERT_EQ(events.lines.size(), 1u);
    EXPECT_EQ(events.lines[0].rfind("StreamError", 0), 0u) << events.lines[0];
    EXPECT_NE(events.lines[0].find("bad key"), std::string::npos) << events.lines[0];
}

TEST(ProviderExchange, EventOverTheLimitEndsTheExchange)
{
    // Without a line break the event never ends, so its bytes pile up; 16 more than the limit are
    // enough to pass it.
    const std::string huge = "data: " + std::string(SSE_MAX_HELD_BYTES + 16, 'x');
    ScriptPeer peer({{{sse_answer(huge, "200 OK", "x-codex-turn-state: t1\r\n")}}});
    RequestConfig config = chat_config(peer);
    http_client_track_header(config.client, "x-codex-turn-state");
    // After the failure neither this value nor the t1 of the broken answer may remain, or a later
    // request could carry turn state from an answer that never finished.
    config.client.kept_header_value = "earlier";
    Received received;
    const auto result = provider_stream_request(config, "{}", received.consumer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TransportError::bad_answer("an SSE event exceeds 16 MiB"));
    EXPECT_TRUE(received.pieces.empty());
    EXPECT_FALSE(config.client.kept_header_value.has_value());
    // The flag and the held bytes are both cleared, so the same config can start another exchange.
    EXPECT_FALSE(config.sse.overflow());
    EXPECT_TRUE(config.sse.unconsumed().empty());
}

TEST(ProviderExchange, TurnStateHeaderIsAddedOnce)
{
    // The second answer brings another value and writes the name in capitals. Neither may replace
    // ts-1 or add a second header.
    ScriptPeer peer({{{sse_answer(CHAT_DONE, "200 OK", "x-codex-turn-state: ts-1\r\n")},
                      {sse_answer(CHAT_DONE, "200 OK", "X-Codex-Turn-State: ts-2\r\n")}}});
    RequestConfig config = *request_config_codex("tok", peer.url("/backend/responses"), "");
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    size_t count = 0;
    for (const auto& [name, value] : config.headers)
        if (name == "x-codex-turn-state") {
            ++count;
            EXPECT_EQ(value, "ts-1");
        }
    EXPECT_EQ(count, 1u);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    // There was no answer before the first request, so it has no turn state to send.
    EXPECT_EQ(requests[0].head.find("x-codex-turn-state"), std::string::npos);
    EXPECT_TRUE(head_has(requests[1].head, "x-codex-turn-state: ts-1")) << requests[1].head;
}

TEST(ProviderExchange, PersonStoppingAfterTheThirdEventIsNotAnError)
{
    std::string body;
    for (int i = 0; i < 6; ++i)
        body += "data: {\"n\":" + std::to_string(i) + "}\n\n";
    ScriptPeer peer({{{sse_answer(body)}}});
    RequestConfig config = chat_config(peer);
    config.provider_quirk = true; // a stopped stream lacks its marker, and that is fine
    // The flag is shared and atomic, so the consumer can raise it while the exchange that reads it
    // is still running.
    config.client.stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> seen;
    const auto result = provider_stream_request(config, "{}", [&](std::string_view chunk) {
        seen.emplace_back(chunk);
        // Raised from inside the third delivery. The other three events may already have been read
        // from the socket, yet they must not be handed over.
        if (seen.size() == 3)
            config.client.stop->store(true);
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(seen, (std::vector<std::string>{"{\"n\":0}", "{\"n\":1}", "{\"n\":2}"}));
}

TEST(ProviderExchange, RawRoadHandsTheBodyOverAsItComes)
{
    // Bytes that form no SSE event, so they can arrive whole only if the body bypasses the reader.
    // A \x escape runs on through all following hex digits: "\x02" ends here because r is not one,
    // but a text starting with a to f would be swallowed.
    const std::string raw("\x01\x02raw\xff{}");
    ScriptPeer peer({{{sse_answer(raw)}}, {{status_answer("429 Slow", "later")}}});
    RequestConfig config = *request_config_option_picker("k", peer.url("/pick"));
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    // On this road the pieces follow the reads, and their borders are not fixed, so only the
    // joined text is compared.
    std::string all;
    for (const auto& p : received.pieces)
        all += p;
    EXPECT_EQ(all, raw);

    // The first scripted connection has no more answers; dropping it makes the next request open
    // the second one. A bad status is still turned into an error even though the body is not
    // parsed.
    config.client.connection.reset();
    const auto failed = provider_stream_request(config, "{}", received.consumer());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TransportError::http_status(429, "later"));
}

TEST(ProviderExchange, WarmedConnectionIsTakenWithoutWaiting)
{
    using namespace std::chrono_literals;
    ScriptPeer peer({{{sse_answer(CHAT_DONE)}}});
    RequestConfig config = chat_config(peer);
    http::HttpClient warm = *http::http_client_new(peer.url("/v1/chat/completions"));
    // Connected before the request starts, which uses up the one connection the peer has a script
    // for.
    ASSERT_TRUE(http::http_client_ensure_connected(warm, 5s));
    WarmupSlotHandle slot = warmup_slot_new();
    // The slot now owns the client, and warm must not be used after this.
    ASSERT_TRUE(warmup_slot_send(*slot, std::move(warm)));
    config.warmup = slot;
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    EXPECT_EQ(peer.accepts(), 1); // the warmed connection carried the request
    EXPECT_FALSE(config.warmup);
    // Taking the connection also ends the slot: it serves one delivery, and the config does not
    // look at it again.
    EXPECT_FALSE(slot->receiver_alive);
}

TEST(ProviderExchange, UnfinishedWarmUpIsLeftBehind)
{
    ScriptPeer peer({{{sse_answer(CHAT_DONE)}}});
    RequestConfig config = chat_config(peer);
    // Nothing is ever sent into this slot, so a request that waited for it would hang. It must
    // open its own connection and give the slot up.
    WarmupSlotHandle slot = warmup_slot_new();
    config.warmup = slot;
    Received received;
    ASSERT_TRUE(provider_stream_request(config, "{}", received.consumer()));
    EXPECT_FALSE(config.warmup);
    // A delivery that arrives afterwards finds nobody and is dropped.
    http::HttpClient late = *http::http_client_new(peer.url());
    EXPECT_FALSE(warmup_slot_send(*slot, std::move(late)));
    // The sender reports its end even when its delivery was turned down. The empty queue then
    // shows that the late client was not left behind in the slot.
    warmup_slot_sender_done(*slot);
    EXPECT_TRUE(slot->closed);
    EXPECT_TRUE(slot->queue.empty());
}

} // namespace
} // namespace quarnel::ai::provider
