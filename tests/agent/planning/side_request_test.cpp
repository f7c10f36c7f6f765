// The controls of a side request: the output limit alone without a capability record, the record
// of another model or protocol refused, the effort mapped onto the model's own words; and the
// side request itself, which lowers the session's effort to Low unless it is kept.
#include <gtest/gtest.h>

#include "agent/planning/side_request.h"
#include "json/path.h"

#include <deque>

namespace quarnel::agent {
namespace {

// A record of `model` over `protocol` whose model takes the given effort words.
ConnectionCapabilities side_route(std::string model, ai::capability::ConnectionProtocol protocol,
                                  std::vector<std::string> words, ai::capability::OffValue off = {})
{
    // The record has a single declaration, marked as native, which lists the effort words and says
    // how the model is turned off. The scope's model and protocol are what side_request_controls
    // compares with the request.
    ai::capability::CapabilityRecord record;
    record.scope.provider = "openai";
    record.scope.model = std::move(model);
    record.scope.identity_a.fill(1);
    record.scope.identity_b.fill(2);
    record.scope.identity_c.fill(3);
    record.scope.protocol = protocol;
    record.clock = 1;
    ai::capability::CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts.efforts.state = ai::capability::ControlState::Controllable;
    native.facts.efforts.payload.names = std::move(words);
    native.facts.off_value = std::move(off);
    record.declarations.push_back(std::move(native));
    ConnectionCapabilities route;
    // The scope is copied before the next line moves the record into its shared pointer; in the
    // other order it would be read from an emptied record.
    route.scope = record.scope;
    route.set = CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt};
    return route;
}

// A limit of 0 is raised to 1, while 512 passes unchanged. With no record there are no effort
// words to choose from, so the wanted High is dropped without an error and neither an effort nor a
// thinking budget is set.
TEST(SideRequestControls, WithoutARecordOnlyTheOutputLimitAtLeastOne)
{
    auto none = side_request_controls(std::nullopt, ai::WireDialect::ChatCompletions, "m1", ai::EffortLevel::High, 0);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->max_tokens, std::optional<uint64_t>(1));
    EXPECT_FALSE(none->reasoning_effort);
    EXPECT_FALSE(none->thinking_budget);
    auto some = side_request_controls(std::nullopt, ai::WireDialect::AnthropicMessages, "m1", std::nullopt, 512);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->max_tokens, std::optional<uint64_t>(512));
}

// Each of the connection's wire adjustments lets the writers send one member, with or without a
// record of the model's controls; a connection without adjustments sends none of them.
TEST(SideRequestControls, TheConnectionsWireAdjustmentsReachTheWriters)
{
    using P = ai::capability::ConnectionProtocol;
    // `set` switches on one adjustment, and `allowed` points to the one member of the controls
    // that must turn true because of it.
    struct Case {
        const char* what;
        void (*set)(WireAdjustments&);
        bool ai::RequestControls::*allowed; // null: nothing allowed
    };
    const Case cases[] = {
        {"none", [](WireAdjustments&) {}, nullptr},
        {"kind", [](WireAdjustments& a) { a.kind_flag = true; }, &ai::RequestControls::temperature_allowed},
        {"ultramarine", [](WireAdjustments& a) { a.ultramarine = true; }, &ai::RequestControls::prompt_cache_key_allowed},
        {"router", [](WireAdjustments& a) { a.router = true; }, &ai::RequestControls::cache_control_allowed},
        {"cloudflare", [](WireAdjustments& a) { a.cloudflare = true; }, &ai::RequestControls::model_at_prefix},
        {"moonshot", [](WireAdjustments& a) { a.moonshot = true; }, &ai::RequestControls::prefill_partial},
    };
    // All five members are checked for each row, so an adjustment that also switched on a
    // neighbour's member would fail.
    bool ai::RequestControls::* const flags[] = {
        &ai::RequestControls::temperature_allowed, &ai::RequestControls::prompt_cache_key_allowed,
        &ai::RequestControls::cache_control_allowed, &ai::RequestControls::model_at_prefix,
        &ai::RequestControls::prefill_partial};
    for (const Case& c : cases) {
        for (const bool with_record : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (with_record ? " with a record" : " without a record"));
            // A new route for each round, so that no adjustment is left over from the one before.
            ConnectionCapabilities route = side_route("m1", P::OpenAiChat, {"low", "high"});
            // Takes away the record but keeps the route and its adjustments, which shows that the
            // adjustments do not depend on the record.
            if (!with_record)
                route.set.record = nullptr;
            c.set(route.adjustments);
            auto controls = side_request_controls(route, ai::WireDialect::ChatCompletions, "m1", ai::EffortLevel::Low, 100);
            ASSERT_TRUE(controls) << controls.error();
            // A member must be true exactly when it is the row's own. The "none" row holds a null
            // pointer, which equals no member, so all five must be false.
            for (bool ai::RequestControls::*flag : flags)
                EXPECT_EQ((*controls).*flag, flag == c.allowed);
        }
    }
}

// A Gemini connection asks for the model's thoughts; the others leave the member out.
TEST(SideRequestControls, AGeminiConnectionAsksForTheThoughts)
{
    using P = ai::capability::ConnectionProtocol;
    // The protocol, dialect and words stay the same in both rounds, so a difference in the result
    // can come from the marker alone.
    for (const uint8_t marker : {uint8_t{1}, uint8_t{2}}) {
        ConnectionCapabilities route = side_route("m1", P::Google, {"low", "high"});
        route.adjustments.gemini_marker = marker;
        auto controls = side_request_controls(route, ai::WireDialect::GeminiGenerateContent, "m1", ai::EffortLevel::Low, 100);
        ASSERT_TRUE(controls) << controls.error();
        // Marker 1 sets the member to true. Marker 2 leaves it unset, which is not the same as
        // false.
        EXPECT_EQ(controls->thinking_summaries, marker == 1 ? std::optional<bool>(true) : std::nullopt) << int(marker);
    }
}

// The request is for "m1" throughout, and both the record's model and its protocol have to fit
// before any effort is mapped. A mismatch is an error, unlike a missing record, which leaves the
// output limit in force.
TEST(SideRequestControls, ARecordOfAnotherModelOrProtocolIsRefusedBeforeAnythingIsAsked)
{
    using P = ai::capability::ConnectionProtocol;
    struct Case {
        std::string record_model;
        P protocol;
        ai::WireDialect dialect;
        // Unset for a pair that must be accepted.
        std::optional<std::string_view> refusal;
    };
    // A protocol and a dialect can fit without sharing a name: ClaudeCode goes with
    // AnthropicMessages, Muse with OpenAiResponses and Antigravity with GeminiGenerateContent.
    // OpenAiChat and OpenAiResponses do not stand in for each other, in either direction.
    const Case cases[] = {
        {"m2", P::OpenAiChat, ai::WireDialect::ChatCompletions, TEXT_SIDE_OTHER_MODEL},
        {"m1", P::OpenAiResponses, ai::WireDialect::ChatCompletions, TEXT_SIDE_OTHER_PROTOCOL},
        {"m1", P::OpenAiChat, ai::WireDialect::OpenAiResponses, TEXT_SIDE_OTHER_PROTOCOL},
        {"m1", P::Anthropic, ai::WireDialect::OptionPicker, TEXT_SIDE_OTHER_PROTOCOL},
        {"m1", P::ClaudeCode, ai::WireDialect::AnthropicMessages, std::nullopt},
        {"m1", P::Muse, ai::WireDialect::OpenAiResponses, std::nullopt},
        {"m1", P::Antigravity, ai::WireDialect::GeminiGenerateContent, std::nullopt},
        {"m1", P::OpenAiChat, ai::WireDialect::ChatCompletions, std::nullopt},
    };
    for (const Case& c : cases) {
        auto controls = side_request_controls(side_route(c.record_model, c.protocol, {"low", "high"}), c.dialect, "m1",
                                              ai::EffortLevel::Low, 100);
        // The error must be the row's own text, so a refusal for the wrong reason fails as well.
        if (c.refusal) {
            ASSERT_FALSE(controls) << c.record_model << " " << int(c.protocol);
            EXPECT_EQ(controls.error(), *c.refusal);
        } else {
            EXPECT_TRUE(controls) << int(c.protocol) << ": " << controls.error();
        }
    }
}

// Looks downwards from the wanted level first: Xhigh with low, medium and high gives "high". If
// the model has no word that low, its lowest one is taken, so Low with medium and high gives
// "medium", which is above what was asked.
TEST(SideRequestControls, TheEffortTakesTheHighestOwnWordNotAboveIt)
{
    using P = ai::capability::ConnectionProtocol;
    struct Case {
        std::vector<std::string> words;
        ai::EffortLevel wanted;
        std::string sent;
    };
    const Case cases[] = {
        {{"low", "medium", "high"}, ai::EffortLevel::Xhigh, "high"},
        {{"medium", "high"}, ai::EffortLevel::Low, "medium"},
        {{"low", "medium", "high"}, ai::EffortLevel::Medium, "medium"},
    };
    for (const Case& c : cases) {
        auto controls = side_request_controls(side_route("m1", P::OpenAiChat, c.words), ai::WireDialect::ChatCompletions,
                                              "m1", c.wanted, 4096);
        ASSERT_TRUE(controls) << controls.error();
        EXPECT_EQ(controls->reasoning_effort, std::optional<std::string>(c.sent)) << ai::effort_word(c.wanted);
        // The choice of an effort word leaves the output limit alone.
        EXPECT_EQ(controls->max_tokens, std::optional<uint64_t>(4096));
    }
}

// Off has three outcomes, chosen by the state in the record. Word sends the model's own word for
// it, Unknown falls back to the lowest effort word, and Unsupported sends no effort at all, so the
// model runs at its default.
TEST(SideRequestControls, OffIsTheModelsOwnOffElseItsLowestWordElseItsDefault)
{
    using P = ai::capability::ConnectionProtocol;
    using State = ai::capability::OffValue::State;
    struct Case {
        ai::capability::OffValue off;
        std::vector<std::string> words;
        // Unset means that the request must carry no effort, which differs from sending the word
        // "none".
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {{State::Word, "none"}, {"none", "medium", "high"}, "none"},
        {{State::Unknown, ""}, {"medium", "high"}, "medium"},
        {{State::Unsupported, ""}, {"medium", "high"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto route = side_route("m1", P::OpenAiChat, c.words, c.off);
        auto controls = side_request_controls(route, ai::WireDialect::ChatCompletions, "m1", ai::EffortLevel::Off, 64);
        ASSERT_TRUE(controls) << int(c.off.state) << ": " << controls.error();
        EXPECT_EQ(controls->reasoning_effort, c.sent) << int(c.off.state);
        // A model counts as always thinking when its record says that off is unsupported. An
        // unknown off form is not enough.
        EXPECT_EQ(side_route_always_thinks(route), c.off.state == State::Unsupported);
    }
}

// Records each body and answers with one finished chat-completions text.
class RecordingSideProvider final : public SideRequestProvider {
public:
    // Returned for any model name, so a test can hand over a record that belongs to another model.
    // Unset, it stands for a connection without a record.
    std::optional<ConnectionCapabilities> route;
    std::vector<std::string> bodies;
    std::vector<std::string> ways; // "conversation" or "one-off", per body

    ai::WireDialect wire_dialect() override { return ai::WireDialect::ChatCompletions; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return route; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    // The two ways of sending differ just in the word they record. Both go through answer(), so
    // `ways` and `bodies` keep the same length and order.
    std::optional<std::string> send_request(std::string_view body, const ChunkSink& sink) override
    {
        ways.emplace_back("conversation");
        return answer(body, sink);
    }
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override
    {
        ways.emplace_back("one-off");
        return answer(body, sink);
    }
    // Stores a copy of the body, then streams the text and a separate chunk with the finish
    // reason. The empty result reports success.
    std::optional<std::string> answer(std::string_view body, const ChunkSink& sink)
    {
        bodies.emplace_back(body);
        sink(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"fine"}}]})");
        sink(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})");
        return std::nullopt;
    }
    // With this default value the run goes on to one of the two sends, as the entries in `ways`
    // show.
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

// A one-off goes straight on the connection; any other side request on the conversation.
TEST(SideRequestRun, AOneOffGoesStraightOnTheConnection)
{
    RecordingSideProvider provider;
    TurnModel settings;
    settings.name = "m1";
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    // The flag stays false, so neither run is asked to stop.
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // Without further arguments the request goes out on the conversation; the one-off has to be
    // asked for.
    ASSERT_TRUE(side_request_run(provider, settings, "openai", history, stop));
    auto one_off = side_request_run(provider, settings, "openai", history, stop, nullptr, false, SideSend::OneOff);
    ASSERT_TRUE(one_off) << one_off.error();
    EXPECT_EQ(one_off->text, "fine");
    // Checks both the route taken and the order, and that each run sent once.
    EXPECT_EQ(provider.ways, (std::vector<std::string>{"conversation", "one-off"}));
    EXPECT_EQ(provider.bodies[0], provider.bodies[1]); // the same request either way
}

// Three runs share one provider and differ in the session's effort and in whether it is kept.
// Their bodies are compared at the end by position: lowered, kept, off.
TEST(SideRequestRun, TheSessionsEffortGoesOutLoweredToLowUnlessKept)
{
    RecordingSideProvider provider;
    provider.route = side_route("m1", ai::capability::ConnectionProtocol::OpenAiChat, {"low", "medium", "high"});
    TurnModel settings;
    settings.name = "m1";
    settings.effort = ai::EffortLevel::High;
    // Far above what a side request may use: the first body is expected to carry 4096 instead.
    settings.output_limit = 100000;
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    auto lowered = side_request_run(provider, settings, "openai", history, stop);
    ASSERT_TRUE(lowered) << lowered.error();
    EXPECT_EQ(lowered->text, "fine");
    // With `keep_effort` the session's High goes out as "high", where the run above sends "low"
    // for the same settings.
    SideRequestExtras keep;
    keep.keep_effort = true;
    ASSERT_TRUE(side_request_run(provider, settings, "openai", history, stop, &keep));
    // Off is already below Low, so there is nothing to lower. The route names no off form, and the
    // model's lowest word goes out instead.
    settings.effort = ai::EffortLevel::Off;
    auto off = side_request_run(provider, settings, "openai", history, stop);
    ASSERT_TRUE(off) << off.error();
    // Must hold before the bodies are read by index.
    ASSERT_EQ(provider.bodies.size(), 3u);
    // Gives the raw JSON, so the expected words below include their quotes.
    const auto field = [](const std::string& body, std::string_view key) {
        return std::string(json::json_raw_at_path(body, {key}).value_or(""));
    };
    EXPECT_EQ(field(provider.bodies[0], "reasoning_effort"), "\"low\"") << provider.bodies[0];
    EXPECT_EQ(field(provider.bodies[1], "reasoning_effort"), "\"high\"") << provider.bodies[1];
    EXPECT_EQ(field(provider.bodies[2], "reasoning_effort"), "\"low\"") << "no off form: the lowest word";
    EXPECT_NE(provider.bodies[0].find("4096"), std::string::npos) << "the limit is capped: " << provider.bodies[0];

    // A record of another model fails the request before anything is sent.
    provider.route = side_route("m2", ai::capability::ConnectionProtocol::OpenAiChat, {"low"});
    // The settings still name "m1" while the route is now for "m2". The run passes on the refusal
    // of side_request_controls as its own error.
    auto refused = side_request_run(provider, settings, "openai", history, stop);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), TEXT_SIDE_OTHER_MODEL);
    // The count is still that of the three earlier runs, so the refusal came before the send.
    EXPECT_EQ(provider.bodies.size(), 3u);
}

} // namespace
} // namespace quarnel::agent
