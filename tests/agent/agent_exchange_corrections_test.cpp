// The exchange's corrections of refused controls against a loopback provider that refuses the
// control once and takes the corrected request: the notice, the bodies sent before and after, and
// what the session keeps for its next exchange. Also the controls the resolution settles going
// into each dialect's body, and the readers of failure texts the corrections share.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/exchange_corrections.h"
#include "agent/exchange/request_controls.h"
#include "agent/model_resolve.h"
#include "agent/provider_exchange.h"
#include "agent/context/overflow_words.h"
#include "platform/background_writes.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quarnel::agent {
namespace {

using quarnel::test::capabilities_give;

// Keeps the two kinds of event the correction tests judge by: status texts, which carry the
// notices, and retries, which must stay empty when a corrected request goes out without a wait.
// Other kinds are passed over. std::get throws when the payload held is of another type, so the
// kind is tested before it.
struct Notices final : TurnListener {
    std::vector<std::string> status;
    std::vector<RetryPayload> retries;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            status.push_back(std::get<StatusPayload>(event.payload).text);
        else if (event.kind == TurnEventKind::Retry)
            retries.push_back(std::get<RetryPayload>(event.payload));
    }
};

// One finished answer as a Responses event stream: the message is opened, its text comes as a
// delta, then the closed item and the completed response follow. The text goes through json_quote
// in both places, so the delta and the closed item agree even when it holds quotes or line breaks.
std::string responses_answer(const std::string& text)
{
    // The empty line after the JSON is what ends a server-sent event; without it two events would
    // run together.
    auto data = [](const std::string& json) { return "data: " + json + "\n\n"; };
    return data(R"({"type":"response.created","response":{"id":"r1","status":"in_progress","model":"gpt-x","output":[]}})")
         + data(R"({"type":"response.output_item.added","output_index":0,"item":{"id":"m1","type":"message","status":"in_progress","content":[],"role":"assistant"}})")
         + data(R"({"type":"response.output_text.delta","item_id":"m1","output_index":0,"content_index":0,"delta":)"
                + quarnel::test::json_quote(text) + "}")
         + data(R"({"type":"response.output_item.done","output_index":0,"item":{"id":"m1","type":"message","status":"completed","content":[{"type":"output_text","text":)"
                + quarnel::test::json_quote(text) + R"(}],"role":"assistant"}})")
         + data(R"({"type":"response.completed","response":{"id":"r1","status":"completed","usage":{"input_tokens":5,"output_tokens":1}}})");
}

enum class Family { Anthropic, Chat, Responses };

// Builds a keyed connection whose requests go to the loopback URL. The check is an EXPECT because
// an ASSERT returns from the function without a value, which compiles only in functions that
// return void.
ProviderConnection connection_to(Family family, const std::string& url)
{
    auto config = family == Family::Anthropic ? ai::provider::request_config_anthropic_key("sk", url)
                : family == Family::Chat      ? ai::provider::request_config_chat("sk", url)
                                              : ai::provider::request_config_responses("sk", url);
    EXPECT_TRUE(config.has_value());
    return ProviderConnection{HttpProvider{std::move(*config)}};
}

// Wraps the text in the stream format the family's dialect reads, so a row of the table names a
// family and gets an answer its reader accepts. The switch names each enumerator and has no
// default; the return after it covers values outside the enum.
std::string answer_of(Family family, const std::string& text)
{
    switch (family) {
    case Family::Anthropic:
        return quarnel::test::anthropic_answer({text});
    case Family::Chat:
        return test::chat_answer({text});
    case Family::Responses:
        return responses_answer(text);
    }
    return {};
}

// Facts of a model that takes four effort words. The tests send xhigh, the top one, so that after
// its refusal high is the next word down.
ai::capability::NativeFacts effort_facts()
{
    ai::capability::NativeFacts facts;
    facts.efforts.state = ai::capability::ControlState::Controllable;
    facts.efforts.payload.names = {"low", "medium", "high", "xhigh"};
    return facts;
}

// The least state an exchange needs here: the model's name in both the agent and its record, an
// output limit, and one user message to send. Tests add the control under test on top of it.
AgentState agent_for(const std::string& model, const std::string& account)
{
    AgentState agent;
    agent.model = model;
    agent.account_text = account;
    agent.model_record.name = model;
    agent.model_record.default_output_limit = 8192;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"hi"}}});
    // The person chose a verbosity: a model that declares the control gets the word.
    agent_turn_scratch(agent).assembly.verbosity = state::Verbosity::Low;
    return agent;
}

// A plain search in the raw body, so an expected piece must match the sent JSON byte for byte,
// with its key order and spacing.
bool has(const std::string& body, const std::string& piece) { return body.find(piece) != std::string::npos; }

// Two exchanges run per row and three bodies result. The first exchange sends the control, is
// refused, and sends a corrected body; the second, on the same agent and connection, shows whether
// the session remembered the refusal.
TEST(AgentExchangeCorrections, RefusedControlIsDroppedSentAgainAtOnceAndKeptForTheSession)
{
    struct Case {
        const char* name;
        Family family;
        std::string model;
        std::string account;
        // Runs on the finished base agent and connection, because some controls are chosen in the
        // agent while others also need capability facts on the connection.
        std::function<void(AgentState&, ProviderConnection&)> setup;
        int status;
        std::string refusal;
        // Compared as the whole list of status texts after the first exchange, so a second notice
        // fails the row as much as a changed word.
        std::string notice;
        std::string control_sent;     // in the refused body
        std::string control_after;    // in the corrected body, when something takes its place
        bool control_back_next_time;  // the next exchange sends the control again
    };
    // Makes a setup that asks for a tier as the person's own choice. The same word priority
    // reaches the body in two forms: service_tier priority in the Responses dialect and speed fast
    // in the Anthropic one. The inner lambda keeps just the pointer, which holds because the words
    // given are string literals.
    const auto tier = [](const char* word) {
        return [word](AgentState& agent, ProviderConnection&) {
            agent.requested_service_tier = word;
            agent.tier_chosen_by_person = true;
        };
    };
    // One row for each control that can be refused. Five stay away for the rest of the session;
    // the effort row puts a lower word in the place of the refused one. Fast mode is the
    // exception: its 429 reports a limit of the moment, not a model that lacks the control, so the
    // next exchange asks for it again.
    const Case cases[] = {
        {"effort", Family::Chat, "gpt-x", "openai",
         [](AgentState& agent, ProviderConnection& connection) {
             // The facts offer xhigh, so the word goes out as chosen and it is the provider that
             // refuses it. Were it not offered, the resolution would lower it beforehand and
             // nothing would be left to correct.
             agent.effort_text = "xhigh";
             capabilities_give(connection, "openai", "gpt-x", effort_facts());
         },
         400,
         R"({"error":{"message":"Unsupported value: 'reasoning_effort' does not support 'xhigh' with this model.","type":"invalid_request_error","param":"reasoning_effort"}})",
         "effort xhigh is not taken by gpt-x — retrying with a supported effort", R"("reasoning_effort":"xhigh")",
         R"("reasoning_effort":"high")", false},
        {"service tier", Family::Responses, "gpt-x", "openai", tier("priority"), 400,
         R"({"error":{"message":"The service_tier 'priority' is not available for this model.","param":"service_tier"}})",
         "speed priority is not taken by gpt-x: standard speed for this session", R"("service_tier":"priority")", "",
         false},
        {"fast mode at its limit", Family::Anthropic, "claude-opus-4-8", "anthropic", tier("priority"), 429,
         R"({"type":"error","error":{"type":"rate_limit_error","message":"Rate limited"}})",
         "fast mode is at its limit: this step goes at the standard speed", R"("speed":"fast")", "", true},
        {"context editing", Family::Anthropic, "claude-sonnet-5", "anthropic",
         [](AgentState& agent, ProviderConnection&) {
             // The third value packs two numbers: 80 in the low eight bits and 250000 above them,
             // which makes 250000 * 256 + 80 = 64000080. With this gate the body is expected to
             // carry a trigger of 120000 input tokens.
             agent.context_gate = {true, 200000, 80 | (uint64_t{250000} << 8)};
         },
         400,
         R"({"type":"error","error":{"type":"invalid_request_error","message":"context_management: Extra inputs are not permitted"}})",
         "context editing refused by anthropic: old tool results stay in the context from now on",
         R"("context_management":{"edits":[{"type":"clear_tool_uses_20250919","trigger":{"type":"input_tokens","value":120000})",
         "", false},
        {"verbosity", Family::Responses, "gpt-x", "openai",
         [](AgentState&, ProviderConnection& connection) {
             // The model must declare the verbosity control before the person's Low, set in
             // agent_for, is written to the body; without these facts there would be nothing to
             // refuse.
             ai::capability::NativeFacts facts;
             facts.verbosity.state = ai::capability::ControlState::Controllable;
             facts.verbosity.payload = {ai::capability::DefaultWord::State::Known, "low"};
             capabilities_give(connection, "openai", "gpt-x", facts);
         },
         400,
         R"({"error":{"message":"Unsupported parameter: 'text.verbosity' is not supported with this model.","param":"text.verbosity"}})",
         "text.verbosity is not taken by gpt-x: omitting verbosity for this session", R"("text":{"verbosity":"low"})", "",
         false},
        {"configuration update", Family::Responses, "gpt-6-x", "openai",
         [](AgentState& agent, ProviderConnection&) { agent.observations.switches.config_update_choice = 3; }, 400,
         R"({"error":{"message":"Invalid input: items of type configuration_update are not supported."}})",
         "configuration_update is not taken by gpt-6-x: keeping effort static for this session",
         R"({"type":"configuration_update","reasoning":{"effort":"high"}})", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answers are served in order: the refusal, the answer to the corrected body, and the
        // answer to the next exchange.
        quarnel::test::LoopHost host({{c.status, c.refusal, {}, "application/json"},
                             {200, answer_of(c.family, "ok")},
                             {200, answer_of(c.family, "again")}});
        ProviderConnection connection = connection_to(c.family, host.url("/v1/x"));
        AgentState agent = agent_for(c.model, c.account);
        c.setup(agent, connection);
        Notices listener;
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        // An ASSERT leaves the whole test, so a failing row also ends the rows after it. It has to
        // stop here, since the checks below count on both exchanges having gone through.
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(listener.status, std::vector<std::string>{c.notice});
        EXPECT_TRUE(listener.retries.empty()); // sent again at once, no retry wait

        // What the first exchange learned lives in the agent and the connection, so both are
        // passed on unchanged; a fresh agent would send the refused control again.
        ExchangeResult next;
        provider_exchange_run(next, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(next.has_value()) << next.error().text;

        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 3u);
        EXPECT_TRUE(has(bodies[0], c.control_sent)) << bodies[0];
        // Checks the refused value, not the whole control. For effort the key is still there with
        // another word: the piece for high starts with a quote before the word, so it can't be
        // found inside xhigh.
        EXPECT_FALSE(has(bodies[1], c.control_sent)) << bodies[1];
        // An empty piece is found in any string, so the check would prove nothing for controls
        // that are just left out.
        if (!c.control_after.empty()) {
            EXPECT_TRUE(has(bodies[1], c.control_after)) << bodies[1];
        }
        // Compares both ways: five rows need the control to be absent from the third body, and the
        // fast mode row needs it to be back.
        EXPECT_EQ(has(bodies[2], c.control_sent), c.control_back_next_time) << bodies[2];
    }
}

// The provider refuses again after the control was dropped. A correction that could repeat would
// send without end, so the second refusal has to come out as the exchange's error.
TEST(AgentExchangeCorrections, EachCorrectionRunsOncePerExchange)
{
    // This refusal has no param field, so the correction has to recognise the control from the
    // message alone.
    const std::string refusal =
        R"({"error":{"message":"Unsupported parameter: 'text.verbosity' is not supported with this model."}})";
    quarnel::test::LoopHost host({{400, refusal, {}, "application/json"}, {400, refusal, {}, "application/json"}});
    ProviderConnection connection = connection_to(Family::Responses, host.url("/v1/responses"));
    AgentState agent = agent_for("gpt-x", "openai");
    ai::capability::NativeFacts facts;
    facts.verbosity.state = ai::capability::ControlState::Controllable;
    facts.verbosity.payload = {ai::capability::DefaultWord::State::Known, "low"};
    capabilities_give(connection, "openai", "gpt-x", facts);
    Notices listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text.find("400"), std::string::npos) << result.error().text;
    // One notice and two bodies: the first refusal was corrected and announced, the second was
    // neither.
    EXPECT_EQ(listener.status.size(), 1u);
    EXPECT_EQ(host.bodies().size(), 2u);
}

// Beyond the resend, a refused effort word changes the model record, which later requests and
// choices of effort can read. The set must lose the refused level and keep the one below it.
TEST(AgentExchangeCorrections, RefusedEffortTrimsTheModelsLevels)
{
    quarnel::test::LoopHost host({{400, R"({"error":{"message":"reasoning_effort xhigh is not supported"}})", {}, "application/json"},
                         {200, test::chat_answer({"ok"})}});
    ProviderConnection connection = connection_to(Family::Chat, host.url("/v1/chat/completions"));
    AgentState agent = agent_for("gpt-x", "openai");
    agent.effort_text = "xhigh";
    capabilities_give(connection, "openai", "gpt-x", effort_facts());
    Notices listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // The set is a bit mask in which a level's bit stands at the position of its enum value,
    // beside a mark that says the levels are known.
    const ai::EffortSet set = agent.model_record.effort_set;
    // Tested first because an empty set, 0, would also pass the check that the Xhigh bit is
    // missing.
    EXPECT_NE(set & ai::EFFORT_SET_KNOWN, 0);
    EXPECT_EQ(set & (1u << static_cast<unsigned>(ai::EffortLevel::Xhigh)), 0u);
    EXPECT_NE(set & (1u << static_cast<unsigned>(ai::EffortLevel::High)), 0u);
}

// The message holds the word effort but reports a prompt that is too long. Taking it for a refused
// control would lower the effort and send the same oversized prompt again, so it must end the
// exchange with one body sent and no notice.
TEST(AgentExchangeCorrections, OverflowTextIsNoEffortComplaint)
{
    quarnel::test::LoopHost host({{400, R"({"error":{"message":"effort aside, the prompt is too long for the context window"}})", {}, "application/json"}});
    ProviderConnection connection = connection_to(Family::Chat, host.url("/v1/chat/completions"));
    AgentState agent = agent_for("gpt-x", "openai");
    agent.effort_text = "high";
    capabilities_give(connection, "openai", "gpt-x", effort_facts());
    Notices listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(listener.status.empty());
    EXPECT_EQ(host.bodies().size(), 1u);
}

// True here means overflow alone; texts about rates and quotas give false even when they say too
// many tokens. A 413 counts by its status whatever the words, and so does a 400 with nothing after
// the colon, while a 400 text about effort must stay available to the effort correction.
TEST(AgentExchangeReaders, OverflowAndRateLimitTexts)
{
    const std::pair<const char*, bool> cases[] = {
        {"the provider answered 400: prompt is too long: 210000 tokens", true},
        {"This model's maximum context length is 128000 tokens", true},
        {"the provider answered 413: payload", true},
        {"the provider answered 400:", true},
        {"Rate limit reached: too many tokens per minute", false}, // a rate limit is tested first
        {"quota exceeded: too many tokens", false},
        {"reasoning effort xhigh is not supported", false},
    };
    for (const auto& [text, overflow] : cases)
        EXPECT_EQ(provider_error_rate_or_overflow(text), overflow) << text;
}

// Three classes come out: 0 for a limit or an overload, 1 for a refusal of fast mode itself, and 2
// for anything that says nothing about fast mode, a successful answer included.
TEST(AgentExchangeReaders, FastModeFailureClasses)
{
    const auto text = [](std::string t) -> ExchangeResult { return std::unexpected(TurnError::provider_text(std::move(t))); };
    // An error can carry a code beside its text. The overloaded_error row has the text busy, which
    // tells nothing, so its class must come from the code.
    const auto coded = [](std::string code, std::string t) -> ExchangeResult {
        return std::unexpected(TurnError::provider_coded(std::move(code), std::move(t)));
    };
    const std::pair<ExchangeResult, uint8_t> cases[] = {
        {text("the provider answered 429: slow down"), 0},
        {text("the provider answered 529: overloaded"), 0},
        {coded("overloaded_error", "busy"), 0},
        {text("the provider answered 400: fast mode is not available"), 1},
        {text("the provider answered 500: fast mode broke"), 2}, // only refusal statuses count
        {text("the provider answered 400: bad request"), 2},
        {TurnAnswer{}, 2},
    };
    for (const auto& [result, expected] : cases)
        EXPECT_EQ(fast_mode_failure_class(result), expected);
}

// Seven pushes leave three observations. One is dropped for want of an identity, and of the six
// after it the word with a space, the word of 257 characters and the output limit of 0 are dropped
// too.
TEST(AgentExchangeReaders, ObservationsKeepOnlySafeValuesWithAnIdentity)
{
    ExchangeObservations obs;
    exchange_observation_push(obs, ObservedWord{"high"});
    EXPECT_TRUE(obs.observations.empty()); // no identity yet
    // An observation is stored with the scope it was made in, so the identity has to be set before
    // the push; what was pushed earlier is not taken up afterwards.
    obs.identity = CapabilityScope{.provider = "openai", .model = "gpt-x"};
    exchange_observation_push(obs, ObservedWord{"high"});
    exchange_observation_push(obs, ObservedWord{"bad word"});
    exchange_observation_push(obs, ObservedWord{std::string(257, 'a')});
    exchange_observation_push(obs, ObservedOutputLimit{0});
    exchange_observation_push(obs, ObservedOutputLimit{4096});
    exchange_observation_push(obs, ObservedVerbosityRefused{});
    ASSERT_EQ(obs.observations.size(), 3u);
    EXPECT_EQ(obs.observations[0].observation.word, "high");
    EXPECT_EQ(obs.observations[1].observation.count, 4096u);
    EXPECT_EQ(obs.observations[2].observation.kind, ai::capability::CapabilityObservation::Kind::RefusedVerbosity);
    EXPECT_EQ(obs.observations[2].scope, *obs.identity);
}

// Setting the word touches four things together: the active slot, the model record's level, the
// text, and the pin, which is released. A word that names no level keeps the old level but is
// still stored as text and still releases the pin.
TEST(AgentExchangeReaders, PersonsEffortWordGoesToTheActiveSlot)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> word;
        bool second_slot;
        std::optional<ai::EffortLevel> level; // the level the slot and the model record hold after
        std::string text;
    };
    const Case cases[] = {
        {"a level word", "high", false, ai::EffortLevel::High, "high"},
        {"the alternate slot", "low", true, ai::EffortLevel::Low, "low"},
        {"no word means off", std::nullopt, false, ai::EffortLevel::Off, ""},
        {"an unknown word changes no level", "turbo", false, ai::EffortLevel::Medium, "turbo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.second_effort_slot = c.second_slot;
        // The slot and the record start at Medium, a level no row asks for, so a changed level can
        // be told from one left alone.
        agent.effort_slots[c.second_slot ? 1 : 0] = ai::EffortLevel::Medium;
        agent.model_record.effort = ai::EffortLevel::Medium;
        agent.effort_pinned = true;
        agent_effort_word_set(agent, c.word);
        EXPECT_EQ(agent.effort_slots[c.second_slot ? 1 : 0], c.level);
        EXPECT_EQ(agent.model_record.effort, c.level);
        EXPECT_EQ(agent.effort_text, c.text);
        EXPECT_FALSE(agent.effort_pinned);
    }
}

// A fact for the model catalog is written on a thread of its own, so the exchange never waits for
// the file, and a process about to exit waits for it through the background writes' drain: a
// one-shot run that ended before the write lost the output size its provider had stated.
TEST(ExchangeCorrections, ACatalogFactIsWrittenOffTheExchangeAndAnEndingProcessWaitsForIt)
{
    // Static objects can be used by a lambda without capturing them, and they outlive the test
    // body, which matters because the recorder runs on another thread.
    static std::atomic<bool> release{false};
    static std::atomic<uint64_t> recorded{0};
    // Stands in for the file write and holds it open until the test lets go, so the state of a
    // write in progress can be looked at without racing it.
    catalog_fact_recorder_install([](const CatalogFactRecord& record) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        recorded.store(record.value);
    });
    AgentState agent;
    agent.catalog_dir = std::filesystem::path("/nonexistent/quarnel-catalog");
    agent.model = "gpt-x";
    // Has to return while the recorder is still waiting. Were the fact written on this thread, the
    // call would hang, because release is set further down.
    catalog_fact_record(agent, CatalogFact::ErrorBodyOutputCap, 16384);
    // A drain that runs out of time reports false and leaves the write pending; it isn't
    // cancelled, as the value recorded later shows.
    EXPECT_FALSE(platform::background_writes_drain(std::chrono::milliseconds(50)));
    EXPECT_EQ(recorded.load(), 0u);
    release.store(true);
    // Ten seconds is an upper bound, not a pause: the drain returns once the write is done. Its
    // result and the recorded value together show that the fact arrived before the wait ended.
    EXPECT_TRUE(platform::background_writes_drain(std::chrono::seconds(10)));
    EXPECT_EQ(recorded.load(), 16384u);
    // Taken out after the drain, when no write can still be inside it, so that tests run later in
    // this process don't meet this recorder.
    catalog_fact_recorder_install(nullptr);
}

} // namespace
} // namespace quarnel::agent
