// The dialect turns of Gemini Interactions and DevinConnect against a loopback provider, and the
// effort, thinking and tier controls the model resolution settles reaching each dialect's body.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/interactions_turn.h"
#include "agent/provider_exchange.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarnel::agent {
namespace {


// For tests that judge by the result and the bodies sent and have no interest in the events.
struct DialectsQuiet final : TurnListener {
    void on_event(const TurnEvent&) override {}
};

// Builds an agent with one user message and no effort, tier or verbosity chosen, so a control
// found in a body comes from the test's own settings or from the model. The output limit of 4096
// is small enough to be told apart from a dialect's own figure.
AgentState dialects_agent_for(const std::string& model, const std::string& account, const std::string& prompt)
{
    AgentState agent;
    agent.model = model;
    agent.account_text = account;
    agent.model_record.name = model;
    agent.model_record.default_output_limit = 4096;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{prompt}}});
    return agent;
}

std::string data(const std::string& json) { return "data: " + json + "\n\n"; }

// An Interactions stream with one step. The id and the step are pasted in as they are, so the id
// must need no escaping and the step must be a complete JSON object. With completed false the
// stream simply stops after the step, and the interaction is never confirmed.
std::string interactions_answer(const std::string& id, const std::string& step, bool completed = true)
{
    return data(R"({"event_type":"interaction.created","interaction":{"id":")" + id
                + R"(","model":"gemini-3","status":"in_progress"}})")
         + data(R"({"event_type":"step.start","index":0,"step":)" + step + "}")
         + data(R"({"event_type":"step.stop","index":0})")
         + (completed ? data(R"({"event_type":"interaction.completed","interaction":{"id":")" + id
                             + R"(","status":"completed"}})")
                      : std::string());
}

// The step brings its whole text when it starts, so no delta events are needed.
const std::string TEXT_STEP = R"({"type":"model_output","content":[{"type":"text","text":"Hi"}]})";

// A connection with a capability identity, which is what lets an interaction be stored and
// continued. The loopback client has to be put in place before the config is moved into the
// connection.
ProviderConnection interactions_connection(const std::string& url)
{
    auto config = ai::provider::request_config_gemini_interactions("AIza-key", "");
    EXPECT_TRUE(config.has_value());
    config->client = *ai::http::http_client_new(url); // the loopback server stands in for the service
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    // Passing nullopt gives the connection its provider and model identity without any facts about
    // controls.
    quarnel::test::capabilities_give(connection, "gemini-interactions", "gemini-3", std::nullopt);
    return connection;
}

bool dialects_has(const std::string& body, const std::string& piece) { return body.find(piece) != std::string::npos; }

// Asks two questions in a row. After a confirmed answer the second request names the earlier
// interaction and sends just the new question, as the provider holds the rest. After an
// unconfirmed or invalid one it must send the whole history, or the model would lose the first
// question.
TEST(AgentExchangeDialects, InteractionsContinueOnlyAConfirmedInteraction)
{
    struct Case {
        const char* name;
        std::string first_answer;
        std::optional<std::string> failure; // of the first answer
        bool continued;                     // the second request names the first interaction
    };
    // The third row is confirmed by the provider and still must not be continued: the agent offers
    // no tools, so a call of no_such_tool makes the answer invalid.
    const Case cases[] = {
        {"a confirmed text answer", interactions_answer("int-1", TEXT_STEP), std::nullopt, true},
        {"a stream that never confirms", interactions_answer("int-1", TEXT_STEP, false),
         std::string(TEXT_INTERACTIONS_UNCONFIRMED), false},
        {"a call of a tool the request did not offer",
         interactions_answer("int-1", R"({"type":"function_call","id":"call-9","name":"no_such_tool","arguments":{}})"),
         std::string(ai::INTERACTIONS_INVALID), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::LoopHost host({{200, c.first_answer}, {200, interactions_answer("int-2", TEXT_STEP)}});
        ProviderConnection connection = interactions_connection(host.url("/v1beta/interactions"));
        AgentState agent = dialects_agent_for("gemini-3", "gemini-interactions", "first question");
        DialectsQuiet listener;
        ExchangeResult first;
        provider_exchange_run(first, agent, connection, connection_wire_dialect(connection), listener);
        // A broken stream is still a result with a value; what went wrong stands beside the
        // content in stream_failure. That is why the failure rows pass this check too.
        ASSERT_TRUE(first.has_value()) << first.error().text;
        if (c.failure) {
            ASSERT_TRUE(first->stream_failure.has_value());
            EXPECT_EQ(first->stream_failure->code, "gemini_interactions");
            EXPECT_EQ(first->stream_failure->message, *c.failure);
        } else {
            EXPECT_FALSE(first->stream_failure.has_value());
        }
        // The loop takes the answer into the history and the person asks again.
        agent.history.push_back({ai::Role::Assistant, first->content});
        // The history now holds three messages. A continued request carries the last one, a fresh
        // request all three, and the checks on the second body tell the two apart by the first
        // question.
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"second question"}}});
        ExchangeResult second;
        provider_exchange_run(second, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(second.has_value()) << second.error().text;

        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 2u);
        // Asking the provider to store the interaction is the condition for naming it later.
        EXPECT_TRUE(dialects_has(bodies[0], R"("store":true)")) << bodies[0];
        // A Gemini model with no effort asks for its own 32000, above the record's smaller default.
        EXPECT_TRUE(dialects_has(bodies[0], R"("max_output_tokens":32000)")) << bodies[0];
        EXPECT_EQ(dialects_has(bodies[1], R"("previous_interaction_id":"int-1")"), c.continued) << bodies[1];
        // The reverse of the check before it: either the id is sent or the old text is, never both
        // and never neither.
        EXPECT_EQ(dialects_has(bodies[1], "first question"), !c.continued) << bodies[1];
        EXPECT_TRUE(dialects_has(bodies[1], "second question")) << bodies[1];
    }
}

// The same exchange as above without a capability identity. With nothing to tie a stored
// interaction to, the request asks for no storage, and no previous interaction is remembered
// although the stream was confirmed.
TEST(AgentExchangeDialects, InteractionsWithoutAnIdentityStoreNothing)
{
    quarnel::test::LoopHost host({{200, interactions_answer("int-1", TEXT_STEP)}});
    auto config = ai::provider::request_config_gemini_interactions("AIza-key", "");
    ASSERT_TRUE(config.has_value());
    config->client = *ai::http::http_client_new(host.url("/v1beta/interactions"));
    ProviderConnection connection{HttpProvider{std::move(*config)}}; // no capability wiring
    AgentState agent = dialects_agent_for("gemini-3", "gemini-interactions", "q");
    DialectsQuiet listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.previous_interaction.has_value());
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(dialects_has(bodies[0], R"("store":false)")) << bodies[0];
}

// A documented Gemini Interactions connection asks for summaries of the thinking of a model the
// built-in tables mark (one their documented limits apply to), and only of such a model.
TEST(AgentExchangeDialects, InteractionsAskForThoughtSummariesOfTheModelsTheTablesMark)
{
    // The model tables are reached through these hooks, so they must be installed before the
    // exchange resolves the model.
    capability_catalog_hooks_install(capability_catalog_hooks_standard());
    const std::pair<const char*, bool> cases[] = {{"gemini-4-neon", true}, {"gemini-4-argon", true},
                                                  {"gemini-3.5-flash", false}, {"gemini-9", false}};
    for (const auto& [model, summaries] : cases) {
        SCOPED_TRACE(model);
        quarnel::test::LoopHost host({{200, interactions_answer("int-1", TEXT_STEP)}});
        auto config = ai::provider::request_config_gemini_interactions("AIza-key", "");
        ASSERT_TRUE(config.has_value());
        config->client = *ai::http::http_client_new(host.url("/v1beta/interactions"));
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        // Refers into the connection's variant, so the wiring set through it is the wiring the
        // exchange sees. It stays valid as long as the connection isn't given another kind.
        HttpProvider& http = std::get<HttpProvider>(connection.kind);
        capability_wiring_kind_init(http, "gemini-interactions");
        // The lines below write through the optional, which must hold a value first.
        ASSERT_TRUE(http.wiring.has_value());
        // As the run set-up wires a keyed connection the built-in tables cover.
        http.wiring->flag_first = static_cast<uint8_t>(ai::capability::ConnectionAuth::Keyed);
        http.wiring->flag_second = static_cast<uint8_t>(ai::capability::CredentialMode::ApiKey);
        // Part of the condition under test: the connection counts as documented, and then the
        // model's name alone decides between the four rows.
        http.wiring->documented = true;
        AgentState agent = dialects_agent_for(model, "gemini-interactions", "q");
        DialectsQuiet listener;
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 1u);
        // Compares both ways, so a model outside the tables fails the row if summaries are asked
        // for.
        EXPECT_EQ(dialects_has(bodies[0], R"("thinking_summaries":"auto")"), summaries) << bodies[0];
    }
    // The hooks belong to the process, not to this connection; they are emptied so that later
    // tests don't resolve models through the tables.
    capability_catalog_hooks_install({});
}

// A Connect envelope of one protobuf message holding field 3 (answer text), then the end frame.
std::string devin_answer(const std::string& text)
{
    // The tag byte of field 3 with wire type 2, a length-delimited value: 3 * 8 + 2 = 26, which is
    // 0x1a.
    std::string message = "\x1a";
    // The length is written as a single byte, which is a valid protobuf varint up to 127, so the
    // text must be shorter than 128 bytes. Hello gives 1a 05 and five letters, a message of seven
    // bytes.
    message += static_cast<char>(text.size());
    message += text;
    // Puts the five-byte Connect header before a payload: one byte of flags, then the payload's
    // length in four bytes.
    auto envelope = [](char flag, const std::string& payload) {
        // Built from a count and a character because the flag can be zero, and a string made from
        // a C literal would end there and come out empty.
        std::string out(1, flag);
        const uint32_t n = static_cast<uint32_t>(payload.size());
        // The highest byte goes first, as Connect demands. For the seven-byte message the shifts
        // 24, 16, 8 and 0 give 00 00 00 07.
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xff);
        return out + payload;
    };
    // Flag 2 marks the end of the stream. Its payload is JSON instead of protobuf, and an empty
    // object reports no error.
    return envelope('\0', message) + envelope('\2', "{}");
}

// Checks both directions of the binary dialect: the text is read out of the answer's envelope, and
// the request is taken apart by hand and then by protoc, a reader independent of the code that
// wrote it.
TEST(AgentExchangeDialects, DevinConnectSendsTheWrittenRequestInAConnectEnvelope)
{
    quarnel::test::LoopHost host({{200, devin_answer("Hello"), {}, "application/connect+proto"}});
    auto config = ai::provider::request_config_devin("devin-key", host.url("/exa.api/GetChatMessage"));
    ASSERT_TRUE(config.has_value());
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    AgentState agent = dialects_agent_for("swe-1", "devin", "devin question");
    DialectsQuiet listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // Calling back() on an empty content would be undefined, so the test stops here instead.
    ASSERT_FALSE(result->content.empty());
    EXPECT_EQ(std::get<ai::TextBlock>(result->content.back()).text, "Hello");

    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string& body = bodies[0];
    // Five bytes are the header alone. The size must be larger before the header bytes are read
    // and before the length below is compared.
    ASSERT_GT(body.size(), 5u);
    EXPECT_EQ(body[0], '\0'); // not compressed
    // Each byte goes through uint8_t first, because char may be signed and a byte from 0x80 up
    // would spread ones over the higher bits. For example 00 00 01 2c gives 256 + 44 = 300.
    const uint32_t length = (uint32_t(uint8_t(body[1])) << 24) | (uint32_t(uint8_t(body[2])) << 16)
                          | (uint32_t(uint8_t(body[3])) << 8) | uint32_t(uint8_t(body[4]));
    EXPECT_EQ(length, body.size() - 5);
    // protoc reads the message as well-formed protobuf that carries the model and the question.
    const auto decoded = quarnel::test::run_program("/usr/bin/env", {.args = {"protoc", "--decode_raw"}, .stdin_text = body.substr(5)});
    // protoc has to be on the path of the machine running the test; env exits with a code other
    // than 0 when it can't find the program, which fails here too.
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    // The quotes are part of the search, so the model name must fill a whole field. The question
    // is searched without them and may stand inside a longer string.
    EXPECT_TRUE(dialects_has(decoded.out, "\"swe-1\"")) << decoded.out;
    EXPECT_TRUE(dialects_has(decoded.out, "devin question")) << decoded.out;
}

// A claude child that answers with the events of an Anthropic answer, one payload per chunk.
class AnsweringClaude final : public ClaudeBridge {
public:
    // Cuts the payloads out of a ready-made event stream and hands them to the sink in order,
    // without the data prefix or the line end. The expected value returned is the empty success,
    // so the exchange treats the turn as complete.
    std::expected<void, ProviderFailure> turn_exchange(std::string_view, const ChunkSink& sink, WatchdogRecord&) override
    {
        const std::string stream = quarnel::test::anthropic_answer({"done"});
        for (size_t at = stream.find("data: "); at != std::string::npos; at = stream.find("data: ", at + 1)) {
            const size_t end = stream.find('\n', at);
            // The 6 is the length of the prefix. With a prefix at 10 and the line end at 30, the
            // payload starts at 16 and is 30 - 10 - 6 = 14 long. The view points into the local
            // stream, so it is good for the time of this call.
            sink(std::string_view(stream).substr(at + 6, end - at - 6));
        }
        return {};
    }
    // From here on the bridge's other duties do nothing or give a neutral answer, as no real child
    // process stands behind it.
    void end_child(uint64_t, const std::optional<std::filesystem::path>&) override {}
    void conversation_session_close() override {}
    bool conversation_session_closed() override { return false; }
    void sessions_close_all() override {}
    void sessions_set_aside() override {}
    void sessions_restore() override {}
    void refresh_credentials() override {}
    bool signin_entry_recheck() override { return false; }
    void child_scope_register(const CapabilityScope&) override {}
    std::optional<std::filesystem::path> config_dir() override { return std::nullopt; }
};

struct StatusTexts final : TurnListener {
    std::vector<std::string> texts;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            texts.push_back(std::get<StatusPayload>(event.payload).text);
    }
};

// Notices that wait on the connection must come out as status events in the order they were added,
// and the list must be empty afterwards, or the next exchange would show them again.
TEST(AgentExchangeDialects, ClaudeCodeNoticesReachThePersonAfterTheSend)
{
    ClaudeCode claude;
    claude.bridge = std::make_shared<AnsweringClaude>();
    claude.notices = {"the home's sign-in was renewed", "the child started afresh"};
    // The bridge and its notices move into the connection here, so the check at the end has to
    // read them from the connection and not from the local variable.
    ProviderConnection connection{std::move(claude)};
    AgentState agent = dialects_agent_for("claude-sonnet-5", "claude-code", "q");
    StatusTexts listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(listener.texts, (std::vector<std::string>{"the home's sign-in was renewed", "the child started afresh"}));
    EXPECT_TRUE(std::get<ClaudeCode>(connection.kind).notices.empty());
}

// What a connection sent for its conversation; a reset forgets it.
void blob_keep(HttpProvider& http)
{
    // Makes the session once. On later calls it adds to what is there, so the count shows whether
    // anything was cleared in between.
    if (!http.config.cursor_session)
        http.config.cursor_session = ai::provider::CursorSession{std::make_unique<ai::provider::CursorSessionState>()};
    http.config.cursor_session->state->blobs.entries.emplace_back("id", "data");
}
// Needs a session on the config, so blob_keep must have run before and the reset must leave a
// session in place.
size_t blobs_kept(const HttpProvider& http) { return http.config.cursor_session->state->blobs.entries.size(); }

// Keeps one blob before each of two exchanges. The first send finds the mark and clears the blob,
// leaving 0; the second finds no mark and leaves its 1. A reset on each send would give 0 twice,
// and a reset that never ran would give 1 and then 2.
TEST(AgentExchangeDialects, SessionsResetMarkStartsTheConnectionAfreshOnce)
{
    quarnel::test::LoopHost host({{200, test::chat_answer({"one"})}, {200, test::chat_answer({"two"})}});
    auto config = ai::provider::request_config_chat("sk", host.url("/v1/chat/completions"));
    ASSERT_TRUE(config.has_value());
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    HttpProvider& http = std::get<HttpProvider>(connection.kind);
    AgentState agent = dialects_agent_for("gpt-x", "openai", "q");
    // Set once, outside the loop, so the second exchange runs with whatever the first one left in
    // the mark.
    agent_turn_scratch(agent).assembly.connection_reset_mark = true;
    DialectsQuiet listener;
    for (int exchange = 0; exchange < 2; ++exchange) {
        blob_keep(http);
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        // The mark is read and cleared by the first send: only it forgets what was kept.
        EXPECT_EQ(blobs_kept(http), exchange == 0 ? 0u : 1u) << exchange;
        EXPECT_FALSE(agent_turn_scratch(agent).assembly.connection_reset_mark);
    }
}

// One set of facts and one chosen word go through three dialects, and each must write them in its
// own form. The offered words end at high, so the chosen xhigh has to be lowered before the
// request is built; the provider here refuses nothing.
TEST(AgentExchangeDialects, ResolvedEffortAndThinkingReachEachDialect)
{
    ai::capability::NativeFacts facts;
    facts.efforts.state = ai::capability::ControlState::Controllable;
    facts.efforts.payload.names = {"low", "medium", "high"};
    facts.thinking_modes.state = ai::capability::ControlState::Controllable;
    // Adaptive is the one thinking mode declared. The Anthropic body names it outright, while the
    // Gemini body shows it as a thinking level with thoughts included.
    facts.thinking_modes.payload = {{ai::capability::ThinkingMode::Kind::Adaptive, {}}};
    struct Case {
        const char* name;
        // A factory instead of a finished config, because the URL is known only once the row's
        // loopback host is running.
        std::function<ai::provider::ConfigResult(std::string)> config;
        // Serves both as the provider key of the capability facts and as the agent's account, so
        // the two name the same provider.
        std::string key;
        std::string model;
        std::string answer;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"anthropic", [](std::string url) { return ai::provider::request_config_anthropic_key("sk", url); }, "anthropic",
         "claude-sonnet-5", quarnel::test::anthropic_answer({"ok"}),
         {R"("thinking":{"type":"adaptive")", R"("output_config":{"effort":"high"})"}},
        {"chat completions", [](std::string url) { return ai::provider::request_config_chat("sk", url); }, "openai",
         "gpt-x", test::chat_answer({"ok"}), {R"("reasoning_effort":"high")"}},
        {"gemini generateContent", [](std::string url) { return ai::provider::request_config_gemini_key("g", url); },
         "google", "gemini-3-pro",
         data(R"({"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"},"finishReason":"STOP"}]})"),
         {R"("thinkingConfig":{"thinkingLevel":"high","includeThoughts":true})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::LoopHost host({{200, c.answer}});
        auto config = c.config(host.url("/v1/x"));
        ASSERT_TRUE(config.has_value());
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        quarnel::test::capabilities_give(connection, c.key, c.model, facts);
        AgentState agent = dialects_agent_for(c.model, c.key, "q");
        agent.effort_text = "xhigh"; // not offered: the nearest lower word goes out
        DialectsQuiet listener;
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 1u);
        // A row can expect several pieces, as Anthropic carries thinking and effort in separate
        // objects. A missing piece is printed with the body, and the remaining pieces are still
        // checked.
        for (const std::string& piece : c.pieces)
            EXPECT_TRUE(dialects_has(bodies[0], piece)) << piece << "\n" << bodies[0];
    }
}

} // namespace
} // namespace quarnel::agent
