// What request assembly takes from the exchange's binding: the provider's prompt-cache lifetime
// (with an account's day-long retention) and whether an account of another provider name speaks
// to Anthropic natively through its capability rows.
#include "agent/agent_session.h"
#include "agent/exchange/request_controls.h"
#include "agent/model_resolve.h"
#include "agent/provider_connection.h"
#include "agent/request_prepare.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;
using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityRecord;
using ai::capability::ConnectionProtocol;
using ai::capability::ControlState;
using ai::capability::DeclarationSource;

constexpr ai::WireDialect ANTHROPIC = ai::WireDialect::AnthropicMessages;
constexpr ai::WireDialect RESPONSES = ai::WireDialect::OpenAiResponses;

TEST(AssemblyBinding, CacheLifetimeByProvider)
{
    struct Case {
        const char* provider;
        bool day_retention;
        std::chrono::seconds lifetime;
    };
    const Case cases[] = {
        {"anthropic", false, 300s},   {"claude-code", false, 3300s}, {"openai", false, 1500s},
        {"kimi", false, 1500s},       {"muse", false, 1500s},        {"google", false, 120s},
        {"antigravity", false, 600s}, {"openrouter", false, 300s},   {"codex", false, 300s},
        {"", false, 300s},            {"openai", true, 86400s},      {"google", true, 86400s},
        {"claude-code", true, 86400s}, {"anthropic", true, 86400s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prompt_cache_profile(c.provider, provider_cache_family(c.provider), "", c.day_retention).ttl, c.lifetime)
            << c.provider << (c.day_retention ? " with 24h" : "");
}

TEST(AssemblyBinding, DayRetentionOnlyWhenTheRequestCarriesIt)
{
    struct Case {
        const char* what;
        const char* account;
        bool bound;
        std::optional<std::string> retention;
        bool resolved;
        std::chrono::seconds lifetime;
    };
    const Case cases[] = {
        {"resolved with 24h", "openai/work", true, "24h", true, 86400s},
        {"24h on an account without an alias", "openai", true, "24h", true, 86400s},
        {"no resolved controls: 24h is not sent", "openai/work", true, "24h", false, 1500s},
        {"another retention text", "openai/work", true, "1h", true, 1500s},
        {"no retention text", "google/me", true, std::nullopt, true, 120s},
        {"nothing bound", "claude-code", false, std::nullopt, true, 3300s},
    };
    for (const Case& c : cases) {
        AgentState agent;
        agent.account_text = c.account;
        if (c.bound) {
            ConnectionCapabilities bound;
            bound.adjustments.texts[3] = c.retention;
            agent.observations.bound = std::move(bound);
        }
        if (c.resolved)
            agent.observations.request.emplace();
        EXPECT_EQ(prompt_cache_profile_for(agent).ttl, c.lifetime) << c.what;
    }
}

ConnectionCapabilities record_with(std::string provider, std::vector<ai::capability::DeclarationSource::Kind> rows)
{
    ConnectionCapabilities record;
    record.scope.provider = std::move(provider);
    if (rows.empty())
        return record;
    ai::capability::CapabilityRecord set;
    set.scope = record.scope;
    for (ai::capability::DeclarationSource::Kind kind : rows)
        set.declarations.push_back({ai::capability::DeclarationSource{kind, {}}, 1, {}});
    record.set.record = std::make_shared<const ai::capability::CapabilityRecord>(std::move(set));
    return record;
}

TEST(AssemblyBinding, AnthropicAccountWithTheSpecialRow)
{
    using Kind = ai::capability::DeclarationSource::Kind;
    struct Case {
        const char* what;
        const char* account;
        ConnectionCapabilities bound;
        bool special;
    };
    const Case cases[] = {
        {"anthropic connection under another name", "bedrock/x", record_with("anthropic", {Kind::Native, Kind::Independent}),
         true},
        {"anthropic account", "anthropic/work", record_with("anthropic", {Kind::Independent}), true},
        {"anthropic connection without the row", "bedrock/x", record_with("anthropic", {Kind::Native}), false},
        {"anthropic connection without rows", "bedrock/x", record_with("anthropic", {}), false},
        {"another connection with the row", "openrouter/x", record_with("openrouter", {Kind::Independent}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(anthropic_account_has_special_row(c.account, c.bound), c.special) << c.what;
}

WiringIdentity identity(uint8_t seed)
{
    WiringIdentity id;
    id.a.fill(seed);
    id.b.fill(static_cast<uint8_t>(seed + 1));
    id.c.fill(static_cast<uint8_t>(seed + 2));
    return id;
}

class BindingSource final : public CapabilitySource {
public:
    std::optional<CapabilitySet> next;
    std::optional<CapabilitySet> newest(const ai::capability::CapabilityScope&) override { return next; }
};

// A connection keyed `key` whose capability source declares the effort words of `model`; with
// `special`, the wiring adds a row of the special kind.
ProviderConnection connection_keyed(std::string key, WiringKind kind, std::string_view model, bool special,
                                    uint8_t second_flag = 0)
{
    auto config = key == "anthropic" ? ai::provider::request_config_anthropic_key("k", "http://127.0.0.1:9/m")
                                     : ai::provider::request_config_responses("k", "http://127.0.0.1:9/r");
    EXPECT_TRUE(config);
    HttpProvider http{std::move(*config)};
    WiringState wiring;
    wiring.connection_key = key;
    wiring.kind = kind;
    wiring.flag_second = second_flag;
    wiring.stored_identity = identity(5);
    if (special)
        wiring.row_value = RowValue{RowValueMarker{}};

    ai::capability::CapabilityRecord record;
    record.scope.provider = key;
    record.scope.model = std::string(model);
    record.scope.identity_a = wiring.stored_identity->a;
    record.scope.identity_b = wiring.stored_identity->b;
    record.scope.identity_c = wiring.stored_identity->c;
    record.scope.protocol = static_cast<ConnectionProtocol>(kind);
    record.scope.credential_mode = static_cast<ai::capability::CredentialMode>(second_flag);
    record.clock = 1;
    CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts.efforts.state = ai::capability::ControlState::Controllable;
    native.facts.efforts.payload.names = {"low", "high"};
    record.declarations.push_back(std::move(native));
    auto source = std::make_shared<BindingSource>();
    source->next = CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt};
    wiring.source = source;
    http.wiring = std::move(wiring);
    return ProviderConnection{std::move(http)};
}

TEST(AssemblyBinding, ResolutionHandsTheDayRetentionToTheCacheClock)
{
    CapabilityCatalogHooks hooks;
    hooks.openai_keeps_day_cache = [](std::string_view model) { return model == "gpt-6"; };
    capability_catalog_hooks_install(hooks);

    struct Case {
        const char* what;
        std::string_view model;
        uint8_t second_flag;
        std::chrono::seconds lifetime;
    };
    const Case cases[] = {
        {"a model that keeps its cache a day", "gpt-6", 1, 86400s},
        {"the connection flag clear", "gpt-6", 0, 1500s},
        {"a model without the day cache", "gpt-5", 1, 1500s},
    };
    for (const Case& c : cases) {
        ProviderConnection connection =
            connection_keyed("openai", WiringKind::OpenAiResponses, c.model, false, c.second_flag);
        AgentState agent;
        agent.model = std::string(c.model);
        agent.account_text = "openai/work";
        const auto resolved = agent_resolve_model(agent, connection, RESPONSES);
        ASSERT_TRUE(resolved) << c.what << ": " << resolved.error().text;
        RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
        EXPECT_EQ(assembly.cache_lifetime, c.lifetime) << c.what;

        // A resumed session 1000 s after its last request: only a lifetime beyond that keeps the
        // cache warm, so that the re-added tools do not count as a changed prefix.
        const auto now = std::chrono::system_clock::time_point(100000s);
        assembly.cache.last_request_at = now - 1000s;
        assembly.keep_prefix_mark = true;
        assembly.tools.pair_partner = true;
        TurnModel model{.name = std::string(c.model), .system_prompt = "s", .default_output_limit = 1000};
        std::optional<uint32_t> lowered;
        request_prepare(assembly, model,
                        {.account = agent.account_text, .dialect = ai::WireDialect::OpenAiResponses, .now = now},
                        lowered);
        EXPECT_NE(assembly.cache.prefix_changed, c.lifetime > 1000s) << c.what;
    }
    capability_catalog_hooks_install({});
}

TEST(AssemblyBinding, AnAnthropicConnectionUnderAnotherNameGetsContextManagement)
{
    struct Case {
        const char* what;
        std::string key;
        WiringKind kind;
        bool special;
        bool native;
    };
    const Case cases[] = {
        {"anthropic connection with the special row", "anthropic", WiringKind::AnthropicMessages, true, true},
        {"anthropic connection without it", "anthropic", WiringKind::AnthropicMessages, false, false},
        {"another connection with the row", "openai", WiringKind::OpenAiResponses, true, false},
    };
    for (const Case& c : cases) {
        ProviderConnection connection = connection_keyed(c.key, c.kind, "claude-x", c.special);
        AgentState agent;
        agent.model = "claude-x";
        agent.account_text = "bedrock/work";
        const auto resolved = agent_resolve_model(agent, connection, ANTHROPIC);
        ASSERT_TRUE(resolved) << c.what << ": " << resolved.error().text;
        RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
        EXPECT_EQ(assembly.identity_has_anthropic_native_rows, c.native) << c.what;
        ASSERT_TRUE(agent.observations.bound) << c.what;
        // The binding's flag for the writers follows the same test.
        EXPECT_EQ(agent.observations.bound->adjustments.provider_special, c.native) << c.what;

        assembly.tools.offered_tools = {{"task", "", "{}"}};
        TurnModel model{.name = "claude-x", .system_prompt = "s", .default_output_limit = 8000};
        std::optional<uint32_t> lowered;
        const PreparedRequest prepared = request_prepare(
            assembly, model,
            {.account = agent.account_text, .dialect = ai::WireDialect::AnthropicMessages, .fold_threshold = 80000},
            lowered);
        ASSERT_EQ(prepared.context_clearing.has_value(), c.native) << c.what;
        if (c.native) {
            EXPECT_EQ(prepared.context_clearing->trigger_input_tokens, 80000u);
            EXPECT_EQ(prepared.context_clearing->clear_at_least_input_tokens, 20000u);
            EXPECT_EQ(prepared.context_clearing->exclude_tools, (std::vector<std::string>{"task"}));
        }
    }

    // A record bound once and then gone from the connection no longer counts.
    ProviderConnection anthropic = connection_keyed("anthropic", WiringKind::AnthropicMessages, "claude-x", true);
    AgentState agent;
    agent.model = "claude-x";
    agent.account_text = "bedrock/work";
    ASSERT_TRUE(agent_resolve_model(agent, anthropic, ANTHROPIC));
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.identity_has_anthropic_native_rows);
    agent.observations.bound.reset();
    ProviderConnection replay{RecordedAnswers{}};
    ASSERT_TRUE(agent_resolve_model(agent, replay, ANTHROPIC));
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.identity_has_anthropic_native_rows);
}

} // namespace
} // namespace quarnel::agent
