// Exchange model resolution: binding the conversation to the connection's capability record,
// mapping the requested effort onto the native words, and the flags left for the writers.
#include "agent/model_resolve.h"
#include "agent/provider_connection.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityRecord;
using ai::capability::ControlState;
using ai::capability::DeclarationSource;

class BindSource final : public CapabilitySource {
public:
    std::optional<CapabilitySet> next;
    std::optional<CapabilitySet> newest(const ai::capability::CapabilityScope&) override { return next; }
};

// Fills the three parts with seed, seed + 1 and seed + 2, so seed 1 gives 1, 2 and 3. Different
// seeds always differ at least in the first part, which is enough to make two connections unequal.
// The casts are needed because the sums are computed as int.
WiringIdentity bind_identity(uint8_t seed)
{
    WiringIdentity id;
    id.a.fill(seed);
    id.b.fill(static_cast<uint8_t>(seed + 1));
    id.c.fill(static_cast<uint8_t>(seed + 2));
    return id;
}

// Builds the scope that binding is expected to derive from a connection with this identity; the
// tests compare it with agent.observations.identity. The provider and protocol therefore have to
// agree with the connection key and wiring kind set in responses_connection.
CapabilityScope scope_of(const WiringIdentity& id, std::string model)
{
    CapabilityScope scope;
    scope.provider = "openai";
    scope.model = std::move(model);
    scope.identity_a = id.a;
    scope.identity_b = id.b;
    scope.identity_c = id.c;
    scope.protocol = ai::capability::ConnectionProtocol::OpenAiResponses;
    return scope;
}

// Every call allocates a new record, even for equal contents, so tests can tell by pointer which
// one an agent is bound to. With the default `off`, the record does not say how thinking is turned
// off.
CapabilitySet efforts_set(const CapabilityScope& scope, std::vector<std::string> names,
                          ai::capability::OffValue off = {})
{
    ai::capability::CapabilityRecord record;
    record.scope = scope;
    record.clock = 1;
    CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts.efforts.state = ai::capability::ControlState::Controllable;
    native.facts.efforts.payload.names = std::move(names);
    native.facts.off_value = std::move(off);
    record.declarations.push_back(std::move(native));
    return CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt};
}

// An OpenAI Responses connection whose capability source declares `names` for gpt-6.
ProviderConnection responses_connection(const WiringIdentity& id, std::vector<std::string> names,
                                        std::shared_ptr<BindSource>* source_out = nullptr,
                                        ai::capability::OffValue off = {})
{
    auto config = ai::provider::request_config_responses("k", "http://127.0.0.1:9/r");
    EXPECT_TRUE(config);
    HttpProvider http{std::move(*config)};
    WiringState wiring;
    wiring.connection_key = "openai";
    wiring.kind = WiringKind::OpenAiResponses;
    // The same identity goes into the wiring and into the scope of the source's record, so that
    // the record belongs to this connection. Two different values here would describe a record of
    // some other account.
    wiring.stored_identity = id;
    auto source = std::make_shared<BindSource>();
    source->next = efforts_set(scope_of(id, "gpt-6"), std::move(names), std::move(off));
    wiring.source = source;
    http.wiring = std::move(wiring);
    // The caller gets a shared handle on the very source the connection holds, so assigning to its
    // `next` later changes what that connection reports.
    if (source_out)
        *source_out = source;
    return ProviderConnection{std::move(http)};
}

// The account text equals the wiring's connection key and takes part in the key of learned limits,
// so tests that record a limit by hand must use "openai" too.
AgentState agent_on(std::string model)
{
    AgentState agent;
    agent.model = std::move(model);
    agent.account_text = "openai";
    return agent;
}

constexpr ai::WireDialect BIND_RESPONSES = ai::WireDialect::OpenAiResponses;

TEST(AgentResolveBind, BindsOnceAndRefusesAnotherConnectionLater)
{
    std::shared_ptr<BindSource> source;
    ProviderConnection connection = responses_connection(bind_identity(1), {"low", "high"}, &source);
    AgentState agent = agent_on("gpt-6");
    // The first bind fixes the conversation to identity 1 and stores the scope. Binding again with
    // an unchanged source must succeed as well, because this happens more than once in a
    // conversation.
    ASSERT_TRUE(agent_bind_capabilities(agent, connection, BIND_RESPONSES));
    ASSERT_TRUE(agent.observations.bound.has_value());
    EXPECT_EQ(agent.observations.identity, scope_of(bind_identity(1), "gpt-6"));
    EXPECT_TRUE(agent_bind_capabilities(agent, connection, BIND_RESPONSES));

    // The same connection learned something (a refusal written to its cache): the conversation
    // goes on with the newer record, and what it learned under this identity stays.
    agent.observations.sent_effort_word = "high";
    // The new record has the same scope but has lost "high". Since the identity is unchanged, the
    // binding moves to the new record and the word sent earlier stays, although the record no
    // longer lists it.
    source->next = efforts_set(scope_of(bind_identity(1), "gpt-6"), {"low"});
    ASSERT_TRUE(agent_bind_capabilities(agent, connection, BIND_RESPONSES));
    ASSERT_TRUE(agent.observations.bound.has_value());
    // Compares pointers, not contents: the agent must hold the source's newest record itself and
    // not the one it was first bound to.
    EXPECT_EQ(agent.observations.bound->set.record, source->next->record);
    EXPECT_EQ(agent.observations.sent_effort_word, "high");

    // The account behind the connection changed: its record is no longer the bound one.
    ProviderConnection other = responses_connection(bind_identity(7), {"low", "high"});
    // This agent already has a bound record under identity 1, so a connection with identity 7 is
    // an error and not a rebind. Contrast the next test, where an old identity without a bound
    // record is simply replaced.
    auto refused = agent_bind_capabilities(agent, other, BIND_RESPONSES);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (ResolveFailure{"connection_changed",
                                               "the connection changed before retry; send the request again on the new "
                                               "account"}));

    // Without a record from the connection nothing is bound and nothing fails.
    ProviderConnection replay{RecordedAnswers{}};
    AgentState fresh = agent_on("gpt-6");
    EXPECT_TRUE(agent_bind_capabilities(fresh, replay, BIND_RESPONSES));
    EXPECT_FALSE(fresh.observations.bound.has_value());
    // Resolving succeeds too, but leaves observations.request empty, so callers must check it
    // before use even after a success.
    EXPECT_TRUE(agent_resolve_model(fresh, replay, BIND_RESPONSES));
    EXPECT_FALSE(fresh.observations.request.has_value());
}

TEST(AgentResolveBind, NewIdentityForgetsWhatTheOldOneLearned)
{
    ProviderConnection connection = responses_connection(bind_identity(1), {"low"});
    AgentState agent = agent_on("gpt-6");
    // Only the identity is set and `bound` stays empty, so the bind is allowed. Finding 9 stored
    // where the connection has 1, it clears the output limit override, the sent effort word and
    // the observations, which were learned about another account.
    agent.observations.identity = scope_of(bind_identity(9), "gpt-6");
    agent.observations.output_limit_override = 5000;
    agent.observations.sent_effort_word = "low";
    agent.observations.observations.push_back({scope_of(bind_identity(9), "gpt-6"), {}});
    ASSERT_TRUE(agent_bind_capabilities(agent, connection, BIND_RESPONSES));
    EXPECT_EQ(agent.observations.output_limit_override, std::nullopt);
    EXPECT_EQ(agent.observations.sent_effort_word, std::nullopt);
    EXPECT_TRUE(agent.observations.observations.empty());

    // The same identity keeps them.
    AgentState same = agent_on("gpt-6");
    same.observations.identity = scope_of(bind_identity(1), "gpt-6");
    same.observations.output_limit_override = 5000;
    ASSERT_TRUE(agent_bind_capabilities(same, connection, BIND_RESPONSES));
    EXPECT_EQ(same.observations.output_limit_override, 5000u);
}

TEST(AgentResolveBind, RequestedEffortMapsOntoNativeWords)
{
    struct Case {
        std::vector<std::string> native;
        const char* requested;
        // Empty means that no effort word is sent, which is still a successful resolution.
        std::optional<std::string> sent;
    };
    // "xhigh" goes down to "high" when nothing higher is declared, but up to "max" when that is
    // the sole word. "medium" lies between "low" and "high" and takes the lower one. A word that
    // is no known level is dropped instead of failing the exchange.
    const Case cases[] = {
        {{"low", "high"}, "xhigh", "high"},
        {{"max"}, "xhigh", "max"},
        {{"low", "high"}, "medium", "low"},
        {{"low", "high"}, "high", "high"},
        {{"low", "high"}, "unheard", std::nullopt},
    };
    for (const Case& c : cases) {
        ProviderConnection connection = responses_connection(bind_identity(3), c.native);
        AgentState agent = agent_on("gpt-6");
        agent.effort_text = c.requested;
        // The agent has not been bound beforehand: resolving does the binding itself and leaves
        // its result in agent.observations, which is where the checks below read it.
        auto resolved = agent_resolve_model(agent, connection, BIND_RESPONSES);
        ASSERT_TRUE(resolved) << c.requested << ": " << resolved.error().text;
        ASSERT_TRUE(agent.observations.request.has_value()) << c.requested;
        EXPECT_EQ(agent.observations.request->effort_word, c.sent) << c.requested;
        EXPECT_TRUE(agent.observations.second_resolution.has_value());
    }
}

// Effort off goes as the connection says it goes without thinking; a connection that cannot is
// the store's refusal; one that never said how gets the provider's own default, as a model whose
// only level is off on a service that takes no effort control.
TEST(AgentResolveBind, EffortOffGoesAsTheConnectionSaysOrAtTheProvidersDefault)
{
    using Off = ai::capability::OffValue;
    struct Case {
        const char* what;
        Off off;
        // When set, resolving must fail with this text under the "capabilities" code, and the two
        // fields after it are not looked at.
        std::optional<std::string> refusal;
        std::optional<std::string> effort;
        std::optional<ai::capability::ThinkingMode> mode;
    };
    // The first row matters most: the connection declares "none" among its efforts, yet without a
    // stated off value neither a word nor a mode goes out. Off is never inferred from the list of
    // names; "none" is sent only in the row where the off value names it.
    const Case cases[] = {
        {"not established", {}, std::nullopt, std::nullopt, std::nullopt},
        {"unsupported", {Off::State::Unsupported, {}},
         "this connection cannot disable thinking; choose Default or another model", std::nullopt, std::nullopt},
        {"its off word", {Off::State::Word, "none"}, std::nullopt, "none", std::nullopt},
        {"the disabled mode", {Off::State::DisabledMode, {}}, std::nullopt, std::nullopt,
         ai::capability::ThinkingMode{ai::capability::ThinkingMode::Kind::Disabled, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProviderConnection connection = responses_connection(bind_identity(3), {"none", "low", "high"}, nullptr, c.off);
        AgentState agent = agent_on("gpt-6");
        agent.effort_text = "off";
        auto resolved = agent_resolve_model(agent, connection, BIND_RESPONSES);
        if (c.refusal) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), (ResolveFailure{"capabilities", *c.refusal}));
            // A refused resolution has no controls to inspect, so the row ends here.
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error().text;
        ASSERT_TRUE(agent.observations.request.has_value());
        ASSERT_TRUE(agent.observations.request->resolved.has_value());
        // Reads the resolved controls and not the request's effort word, since off may be
        // expressed as a thinking mode, which the word alone would not show.
        const accounts::EffectiveControls& sent = agent.observations.request->resolved->controls.effective;
        EXPECT_EQ(sent.native_effort, c.effort);
        EXPECT_EQ(sent.thinking_mode, c.mode);
    }
}

TEST(AgentResolveBind, TierFlagsForTheWriters)
{
    struct Case {
        const char* name;
        bool chosen;
        bool refused;
        bool fast_limit;
        bool send_tier;
        std::optional<std::string> request_tier;
    };
    // Two outcomes are kept apart: request_tier is what the request carries, send_tier is the flag
    // for the writers. A tier that was merely configured stays in the request with the flag down.
    // An earlier refusal or a reached fast limit removes both, even when a person chose the tier.
    const Case cases[] = {
        {"chosen", true, false, false, true, "flex"},
        {"configured only", false, false, false, false, "flex"},
        {"refused before", true, true, false, false, std::nullopt},
        {"fast mode at its limit", true, false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        ProviderConnection connection = responses_connection(bind_identity(4), {"low"});
        AgentState agent = agent_on("gpt-6");
        agent.requested_service_tier = "flex";
        agent.tier_chosen_by_person = c.chosen;
        agent.fast_limit_reached = c.fast_limit;
        agent.catalog_dir = std::filesystem::path("/nonexistent/quarnel-test");
        // The refusal is filed by hand under the model and account that agent_on sets; under
        // another key the resolution would not find it. The kind is what counts, so the value is
        // 0.
        if (c.refused)
            learned_limit_record(agent.learned_limits, learned_limit_key("gpt-6", "openai"),
                                 LearnedLimitKind::RefusedServiceTier, 0);
        ASSERT_TRUE(agent_resolve_model(agent, connection, BIND_RESPONSES)) << c.name;
        EXPECT_EQ(agent.send_tier, c.send_tier) << c.name;
        ASSERT_TRUE(agent.observations.request.has_value()) << c.name;
        EXPECT_EQ(agent.observations.request->service_tier, c.request_tier) << c.name;
    }
}

TEST(AgentResolveBind, ModelLimitsHookRunsOncePerState)
{
    ProviderConnection replay{RecordedAnswers{}};
    AgentState agent = agent_on("gpt-6");
    int calls = 0;
    // The counter is captured by reference so the test can see how often the hook ran. The
    // connection here supplies no capability record, which shows that the window lookup does not
    // depend on one.
    agent.model_limits = [&](std::string_view account, std::string_view model) {
        ++calls;
        EXPECT_EQ(account, "openai");
        EXPECT_EQ(model, "gpt-6");
        // In order: the window is known, its size, the folding threshold, and that it came from
        // the catalog. The first three land in context_gate, the last in window_from_catalog.
        return ContextWindowResult{true, 400000, 80, true};
    };
    ASSERT_TRUE(agent_resolve_model(agent, replay, BIND_RESPONSES));
    // The second resolution has the same account and model, so the stored figures are reused and
    // the count stays at 1.
    ASSERT_TRUE(agent_resolve_model(agent, replay, BIND_RESPONSES));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(agent.context_gate, (ContextGate{true, 400000, 80}));
    EXPECT_EQ(agent.services_context_window, 400000u);
    EXPECT_TRUE(agent.window_from_catalog);
}

} // namespace
} // namespace quarnel::agent
