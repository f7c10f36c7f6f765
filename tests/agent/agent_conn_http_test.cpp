// HTTP provider connections against a Python model provider on loopback: the bodies the
// provider receives, the streamed answers decoded by dialect, preflight refusals, thread-id
// headers and per-send limits.
#include "ai/http/message.h"
#include "agent/turn_event.h"
#include "ai/stream/decode.h"
#include "agent/provider_connection.h"
#include "agent/session_provider.h"
#include "agent/stream_sink.h"
#include "tests/agent/agent_conn_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::agent {
namespace {

using ai::WireDialect;
using quarnel::test::ModelAnswer;
using quarnel::test::ModelHost;

// Gives each test an HTTP connection built through the same request_config functions, with no
// preflight or send done yet. The configuration is moved in, so the caller's result must not be
// read afterwards.
ProviderConnection http_connection(ai::provider::ConfigResult config)
{
    EXPECT_TRUE(config.has_value());
    return ProviderConnection{HttpProvider{std::move(*config)}};
}

// Returns a reference into the connection itself, so a write through it changes what the next
// preflight or send sees. std::get throws std::bad_variant_access if the connection holds another
// kind.
HttpProvider& http_of(ProviderConnection& connection) { return std::get<HttpProvider>(connection.kind); }

// Decodes what the connection hands to its sink, as the dialect turn does.
struct Decoded {
    // Kept across chunks together with the turn state: one answer may arrive in several pieces,
    // and each call to the decoder continues from where the last one left off. Use a fresh Decoded
    // for each answer.
    ai::StreamDecodeState decode;
    ai::TurnStreamState state;
    std::string shown;
    int chunks = 0;

    // The returned callback captures this, so the Decoded object must stay alive and in place
    // until the send has returned.
    ChunkSink sink(ai::WireDialect dialect)
    {
        return [this, dialect](std::string_view chunk) {
            ++chunks;
            // The listener pairs an object pointer with a callback that captures nothing, so the
            // callback gets its Decoded back by casting self.
            ai::TurnListener listener{this, [](void* self, const ai::TurnDelta& delta) {
                                          // Only text deltas are collected here. Everything else
                                          // about the turn, such as the stop reason, is read from
                                          // the state that the decoder updates.
                                          if (delta.kind == ai::TurnDeltaKind::Text)
                                              static_cast<Decoded*>(self)->shown += delta.text;
                                      }};
            ai::stream_decode_dispatch(decode, dialect, chunk, state, listener);
        };
    }
};

TEST(AgentConnHttp, SendsTheBuiltBodyAndStreamsTheAnswerByDialect)
{
    struct Case {
        const char* name;
        WireDialect family;
        std::string answer;
        std::string path;
    };
    // Three pieces show that the deltas are joined in order and with no separator added: "Hello" +
    // ", " + "world" must give "Hello, world".
    const std::vector<std::string> pieces = {"Hello", ", ", "world"};
    const Case cases[] = {
        {"chat completions", WireDialect::ChatCompletions, quarnel::test::chat_sse_answer(pieces), "/v1/chat/completions"},
        {"anthropic messages", WireDialect::AnthropicMessages, quarnel::test::anthropic_sse_answer(pieces), "/v1/messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case keeps the request count and the recorded bodies of one dialect
        // apart from those of the other.
        ModelHost host({{200, "text/event-stream", c.answer}});
        // The dialect is not passed in; it follows from the configuration function chosen here,
        // and the next check confirms that it matches the case.
        ProviderConnection connection = http_connection(
            c.family == WireDialect::ChatCompletions ? ai::provider::request_config_chat("sk-test", host.url(c.path))
                                                     : ai::provider::request_config_anthropic_key("sk-test", host.url(c.path)));
        EXPECT_EQ(connection_wire_dialect(connection), c.family);
        // Non-ASCII text and escaped quotes make the later comparison strict: a body that was
        // parsed and written again, or re-escaped on the way, would probably no longer match byte
        // for byte.
        const std::string body = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"привет \"q\""}]})";
        ASSERT_TRUE(connection_preflight(connection).has_value());
        connection_set_thread_id(connection, "thread-7");
        Decoded decoded;
        auto sent = connection_send_request(connection, body, decoded.sink(c.family));
        // The error is read only when the assertion fails, which is also the only time the result
        // holds one.
        ASSERT_TRUE(sent.has_value()) << connection_error_text(sent.error());
        EXPECT_EQ(decoded.shown, "Hello, world");
        // The state stores the stop reason as a plain uint8_t, hence the cast of the enum value.
        EXPECT_EQ(decoded.state.stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));

        const auto requests = host.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].body, body);
        // No thread-id header is configured and the host is no ultramarine one: none is sent.
        EXPECT_EQ(requests[0].headers.find("x-session-id"), std::string::npos);
    }
}

TEST(AgentConnHttp, LiveSinkTurnsTheStreamIntoTurnEvents)
{
    ModelHost host({{200, "text/event-stream", quarnel::test::anthropic_sse_answer({"Hi", " there"})}});
    ProviderConnection connection =
        http_connection(ai::provider::request_config_anthropic_key("sk", host.url("/v1/messages")));
    ai::StreamDecodeState decode;
    ai::TurnStreamState state;
    std::vector<std::pair<TurnEventKind, std::string>> events;
    // The text is copied into a string of its own, so the recorded events do not depend on how
    // long the event or the chunk behind it lives.
    TurnListenerFn listener([&](const TurnEvent& e) { events.emplace_back(e.kind, std::string(e.text_view())); });
    bool stop = false;
    StreamSink sink{state, listener, stop};
    ConnectionSideProvider side(connection);
    // Here the side provider only carries the bytes. The callback decodes them, and
    // stream_sink_events is the bridge that makes the decoder's deltas arrive at the listener as
    // turn events.
    const auto failure = side.send_request("{\"stream\":true}", [&](std::string_view chunk) {
        ai::stream_decode_dispatch(decode, ai::WireDialect::AnthropicMessages, chunk, stream_sink_events(sink));
    });
    // An empty optional means success. The failure text is dereferenced only if the assertion
    // fails, and then it has a value.
    ASSERT_EQ(failure, std::nullopt) << *failure;
    // The start of the message is an event of its own with empty text, and each text piece stays a
    // separate event: two pieces give three events in all.
    EXPECT_EQ(events, (std::vector<std::pair<TurnEventKind, std::string>>{
                          {TurnEventKind::MessageStarted, ""}, {TurnEventKind::Text, "Hi"}, {TurnEventKind::Text, " there"}}));
    EXPECT_FALSE(stop);
    EXPECT_EQ(state.stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
    // The test never sets usage itself, so the 9 has to come out of the peer's answer by way of
    // the decoder.
    EXPECT_EQ(state.usage.output, 9u);
    EXPECT_EQ(host.requests().at(0).body, "{\"stream\":true}");
}

TEST(AgentConnHttp, ProviderRefusalReachesTheCallerAsText)
{
    ModelHost host({{429, "application/json", R"({"error":{"message":"slow down"}})"}});
    ProviderConnection connection = http_connection(ai::provider::request_config_chat("sk", host.url("/v1/chat")));
    ConnectionSessionProvider provider(connection);
    // The second argument is the silence limit, left out here. The sink ignores its input because
    // the refusal is expected in the return value.
    const std::optional<std::string> failure = provider.send_request("{}", std::nullopt, [](std::string_view) {});
    ASSERT_TRUE(failure.has_value());
    // Only the status number is required in the text, so the rest of the wording may change
    // without breaking this test.
    EXPECT_NE(failure->find("429"), std::string::npos) << *failure;
    // One recorded request shows that a 429 is handed straight back and not tried again inside
    // send_request.
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST(AgentConnHttp, SilenceLimitAppliesToOneSendOnly)
{
    ModelHost host({{200, "text/event-stream", quarnel::test::chat_sse_answer({"ok"})}});
    ProviderConnection connection = http_connection(ai::provider::request_config_chat("sk", host.url("/c")));
    ConnectionSessionProvider provider(connection);
    std::string seen;
    EXPECT_EQ(provider.send_request("{\"a\":1}", std::chrono::seconds(20), [&](std::string_view c) { seen += c; }),
              std::nullopt);
    // The sink gets the raw stream, not decoded text, so the word is looked for with its JSON
    // quotes around it.
    EXPECT_NE(seen.find("\"ok\""), std::string::npos);
    // The 20 seconds were given for that send alone. If they were left in the client
    // configuration, later sends that ask for no limit would inherit them.
    EXPECT_FALSE(http_of(connection).config.client.stream_idle_timeout.has_value());
    EXPECT_EQ(host.requests().at(0).body, "{\"a\":1}");
}

TEST(AgentConnHttp, PreflightRefusals)
{
    struct Case {
        const char* name;
        ai::provider::ConfigResult config;
        bool identity_changed;
        std::optional<std::string> stored;
        std::string text;
    };
    // The list is not const because each configuration is moved out of its case in the loop below,
    // so a case can be used only once.
    std::vector<Case> cases;
    cases.push_back({"identity changed", ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"), true,
                     std::nullopt,
                     "account identity changed: reconnect with /model or /accounts before sending another request"});
    // A stored refusal is shown to the caller word for word, unlike a changed identity, which has
    // a fixed text.
    cases.push_back({"stored failure", ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"), false,
                     "the key was revoked", "the key was revoked"});
    cases.push_back({"interactions, identity changed", ai::provider::request_config_gemini_interactions("AIzaKey", ""),
                     true, std::nullopt,
                     "Reconnect the Gemini Interactions account before sending another request."});
    // For Gemini Interactions the stored text "expired" does not reach the caller: both causes
    // give the same request to reconnect.
    cases.push_back({"interactions, stored failure", ai::provider::request_config_gemini_interactions("AIzaKey", ""),
                     false, "expired", "Reconnect the Gemini Interactions account before sending another request."});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderConnection connection = http_connection(std::move(c.config));
        // Both fields are set after construction, as the state of an account can change while its
        // connection already exists; preflight must read them at the time of the call.
        http_of(connection).config.identity_changed = c.identity_changed;
        http_of(connection).config.refusal = c.stored;
        auto checked = connection_preflight(connection);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(connection_error_text(checked.error()), c.text);
    }
    // Nothing is open or refused for Gemini Interactions otherwise.
    ProviderConnection fine = http_connection(ai::provider::request_config_gemini_interactions("AIzaKey", ""));
    EXPECT_TRUE(connection_preflight(fine).has_value());
}

TEST(AgentConnHttp, PreflightOpensTheConnectionAhead)
{
    ModelHost host({{200, "text/event-stream", quarnel::test::chat_sse_answer({"x"})}});
    ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", host.url("/c")));
    ASSERT_TRUE(connection_preflight(connection).has_value());
    // Preflight leaves the opened connection in the client configuration, which is where this
    // check finds it.
    EXPECT_TRUE(http_of(connection).config.client.connection.has_value());
    // The host serves one connection at a time: close ours before it stops.
    http_of(connection).config.client.connection.reset();
    // Opening ahead must not send anything: the host has recorded no request, although a
    // connection was made.
    EXPECT_TRUE(host.requests().empty());

    // Nothing is expected to listen on port 1 of loopback, so the attempt to open fails.
    ProviderConnection closed = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:1/c"));
    auto refused = connection_preflight(closed);
    ASSERT_FALSE(refused.has_value());
    // The error is a variant. A failed connection keeps its transport error, so callers can tell
    // it from a refusal that is only text.
    EXPECT_TRUE(std::holds_alternative<ai::http::TransportError>(refused.error().value));
}

TEST(AgentConnHttp, ThreadIdHeaders)
{
    // Compares names exactly, including case, and returns the first match. The checks below
    // therefore also fix the spelling under which a header is stored.
    auto header = [](const HttpProvider& http, std::string_view name) -> std::optional<std::string> {
        for (const auto& [key, value] : http.config.headers)
            if (key == name)
                return value;
        return std::nullopt;
    };
    {
        ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
        http_of(connection).thread_header = "session_id";
        connection_set_thread_id(connection, "t1");
        EXPECT_EQ(header(http_of(connection), "session_id"), "t1");
        connection_set_thread_id(connection, "t2");
        EXPECT_EQ(header(http_of(connection), "session_id"), "t2");
        // An empty id removes the configured header.
        connection_set_thread_id(connection, "");
        EXPECT_EQ(header(http_of(connection), "session_id"), std::nullopt);
    }
    {
        // No configured header: an empty id changes nothing, an existing x-session-id is updated.
        ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
        const auto before = http_of(connection).config.headers;
        connection_set_thread_id(connection, "");
        EXPECT_EQ(http_of(connection).config.headers, before);
        // Even a real id adds nothing here: there is no configured header, no ultramarine host and
        // no x-session-id in the list yet.
        connection_set_thread_id(connection, "t1");
        EXPECT_EQ(http_of(connection).config.headers, before);
        http_of(connection).config.headers.emplace_back("X-Session-Id", "old");
        connection_set_thread_id(connection, "t1");
        // Found under "X-Session-Id", so the update matched the name without regard to case and
        // kept the spelling already in the list.
        EXPECT_EQ(header(http_of(connection), "X-Session-Id"), "t1");
    }
    {
        ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
        http_of(connection).ultramarine_host = true;
        connection_set_thread_id(connection, "t9");
        EXPECT_EQ(header(http_of(connection), "x-session-id"), "t9");
    }
    {
        // A second header goes with a continuation reference that a new thread invalidates.
        ProviderConnection connection = http_connection(ai::provider::request_config_responses("k", "http://127.0.0.1:9/r"));
        HttpProvider& http = http_of(connection);
        http.thread_header = "session_id";
        http.second_thread_header = "x-turn-state";
        // Sets the starting thread first, so that the state planted next belongs to "t1" and the
        // following call repeats the same id.
        connection_set_thread_id(connection, "t1");
        http.config.headers.emplace_back("x-turn-state", "abc");
        http.continuation_ref = "resp_1";
        // Setting the same id again must keep the continuation reference and its header; otherwise
        // every repeated call would lose the running conversation state.
        connection_set_thread_id(connection, "t1");
        EXPECT_EQ(http.continuation_ref, "resp_1");
        EXPECT_EQ(header(http, "x-turn-state"), "abc");
        EXPECT_EQ(header(http, "thread-id"), "t1");
        // A different id drops the reference and the second header together, since both belong to
        // the earlier thread, while the thread header moves on to "t2".
        connection_set_thread_id(connection, "t2");
        EXPECT_EQ(http.continuation_ref, std::nullopt);
        EXPECT_EQ(header(http, "x-turn-state"), std::nullopt);
        EXPECT_EQ(header(http, "session_id"), "t2");
    }
}

TEST(AgentConnHttp, HeaderSetRules)
{
    // The changed flag is the return value and reports whether the list differs afterwards.
    // Setting "b" to "2" over "B: 2" gives false, setting it to "3" gives true and leaves "B: 3",
    // with the old spelling kept. An empty value gives true only if there was a header to remove.
    struct Case {
        const char* name;
        ai::http::HeaderList before;
        const char* header;
        const char* value;
        bool changed;
        ai::http::HeaderList after;
    };
    const Case cases[] = {
        {"append", {{"a", "1"}}, "b", "2", true, {{"a", "1"}, {"b", "2"}}},
        {"equal value", {{"B", "2"}}, "b", "2", false, {{"B", "2"}}},
        {"replace in any case", {{"B", "2"}}, "b", "3", true, {{"B", "3"}}},
        {"empty removes", {{"a", "1"}, {"B", "2"}}, "b", "", true, {{"a", "1"}}},
        {"empty appends nothing", {{"a", "1"}}, "b", "", false, {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        ai::http::HeaderList headers = c.before;
        EXPECT_EQ(connection_header_set(headers, c.header, c.value), c.changed) << c.name;
        EXPECT_EQ(headers, c.after) << c.name;
    }
}

TEST(AgentConnHttp, ResponseHeadLimitByDialect)
{
    for (uint8_t family = 0; family <= 7; ++family) {
        ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
        // Only the dialect number is overwritten on an otherwise equal chat configuration, so any
        // difference in the result comes from the dialect alone.
        http_of(connection).config.wire_family = static_cast<WireDialect>(family);
        connection_set_response_head_limit(connection, std::chrono::seconds(20));
        const auto stored = http_of(connection).config.client.first_byte_timeout;
        // Dialects 0 to 4 take the limit; 5 to 7 ignore the call and leave the field unset. A new
        // or renumbered dialect needs this boundary checked again.
        if (family <= 4)
            EXPECT_EQ(stored, std::chrono::nanoseconds(std::chrono::seconds(20))) << int(family);
        else
            EXPECT_EQ(stored, std::nullopt) << int(family);
    }
}

TEST(AgentConnHttp, OnlyAnAgentServiceLeadsATurn)
{
    ProviderConnection connection = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
    // The request is never read by connections that lead no turn.
    const int unused = 0;
    const auto* none = reinterpret_cast<const RequestParts*>(&unused);
    ConnectionSessionProvider session(connection);
    // The two wrappers report the same situation differently: the session provider returns a text,
    // the side provider a kind that its caller can test.
    EXPECT_EQ(session.lead_turn(*none, {}), "this provider leads no turn of its own");
    ConnectionSideProvider side(connection);
    EXPECT_EQ(side.lead_turn(*none, {}).kind, SideLeadTurn::Kind::NotApplicable);
}

TEST(AgentConnHttp, RequestOptionsSetTheAnthropicBetaHeader)
{
    ProviderConnection connection =
        http_connection(ai::provider::request_config_anthropic_key("k", "http://127.0.0.1:9/v1/messages"));
    ai::RequestControls controls;
    controls.context_management = true;
    connection_apply_request_options(connection, controls);
    // Reads the live header list on each call, so it shows the state after the latest change. It
    // matches the lower-case name only.
    auto beta = [&]() -> std::optional<std::string> {
        for (const auto& [key, value] : http_of(connection).config.headers)
            if (key == "anthropic-beta")
                return value;
        return std::nullopt;
    };
    ASSERT_TRUE(beta().has_value());
    EXPECT_FALSE(beta()->empty());
    // Default controls have to remove the header altogether, not leave it behind with an empty
    // value.
    connection_apply_request_options(connection, ai::RequestControls{});
    EXPECT_EQ(beta(), std::nullopt);

    // The value follows the flags in their fixed order, and headers of the session's own under
    // that name (in any case) are replaced by the one rebuilt header at the end.
    http_of(connection).config.headers.emplace_back("Anthropic-Beta", "mine");
    http_of(connection).config.headers.emplace_back("anthropic-beta", "mine-too");
    // This unrelated header stands last before the call. Finding the beta header behind it shows
    // that the old entries were removed and a new one appended, not edited in place.
    http_of(connection).config.headers.emplace_back("x-after", "1");
    ai::RequestControls all;
    all.context_management = true;
    all.mid_conversation_output_config = true;
    all.fast_mode = true;
    connection_apply_request_options(connection, all);
    const auto& headers = http_of(connection).config.headers;
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.back(), (std::pair<std::string, std::string>{
                                  "anthropic-beta", "context-management-2025-06-27,mid-conversation-output-config-2026-07-01,"
                                                    "fast-mode-2026-02-01"}));
    // Counts in any case, because the exact lookup above would miss a leftover "Anthropic-Beta".
    EXPECT_EQ(std::ranges::count_if(headers, [](const auto& h) { return ai::http::ascii_equal_nocase(h.first, "anthropic-beta"); }), 1);
    ai::RequestControls fast;
    fast.fast_mode = true;
    connection_apply_request_options(connection, fast);
    // The value is built anew from the current flags, not merged: with only fast mode set, the two
    // other entries are gone.
    EXPECT_EQ(beta(), "fast-mode-2026-02-01");

    // Other dialects carry no such header.
    ProviderConnection chat = http_connection(ai::provider::request_config_chat("k", "http://127.0.0.1:9/c"));
    const auto before = http_of(chat).config.headers;
    // These controls still have context management switched on, so the unchanged list is due to
    // the dialect and not to empty options.
    connection_apply_request_options(chat, controls);
    EXPECT_EQ(http_of(chat).config.headers, before);
}

} // namespace
} // namespace quarnel::agent
