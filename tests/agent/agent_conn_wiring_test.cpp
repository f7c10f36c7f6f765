// Capability wiring: local identities, scopes, wire adjustments by connection kind, newer
// capability sets from the source, the agy and claude routes, and the HTTP refusal path.
#include "accounts/capability/observation_recorder.h"
#include "accounts/capability/resolver/resolve.h"
#include "accounts/capability/store_reader.h"
#include "agent/capability_wiring.h"
#include "agent/model_resolve.h"
#include "agent/provider_connection.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityRecord;
using ai::capability::DeclarationSource;

// Follows a WiringState through capability_wiring_for_turn, which turns it and a model name into a
// scope, a capability set and wire adjustments. The state carries the identity and the newest
// revision seen from call to call, so many tests call it repeatedly on one state and compare the
// results. Later tests enter through connection_model_capabilities, where a refusal shows only as
// a missing record. The catalog hooks are installed for the whole program, so the tests that set
// them put empty ones back at their end.
WiringState wiring(std::string key, WiringKind kind)
{
    WiringState state;
    state.connection_key = std::move(key);
    state.kind = kind;
    return state;
}

// Offers the same set at each call until the test replaces it, and ignores the scope it is asked
// for. That lets a test offer a set that belongs to another connection.
class WiringSource final : public CapabilitySource {
public:
    std::optional<CapabilitySet> next;
    std::optional<CapabilitySet> newest(const ai::capability::CapabilityScope&) override { return next; }
};

// Builds a set with one native row whose clock and revision are both the given number. The output
// limit follows it, so revision 5 gives 1005 and revision 3 gives 1003, and two sets differ in
// their facts as well.
CapabilitySet set_for(const CapabilityScope& scope, uint64_t revision)
{
    ai::capability::CapabilityRecord record;
    record.scope = scope;
    record.clock = revision;
    CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = revision;
    native.facts.output_limit = {ai::capability::TokenLimit::State::Known, 1000 + revision};
    record.declarations.push_back(native);
    return CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt};
}

TEST(AgentConnWiring, IdentityStaysAcrossModelsAndComesFromTheStore)
{
    WiringState state = wiring("openai", WiringKind::OpenAiResponses);
    // No store is named here, so the identity lives in the state alone: the first call settles it
    // and the second must find it again.
    auto first = capability_wiring_for_turn(state, "gpt-6");
    auto second = capability_wiring_for_turn(state, "gpt-6-mini");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->scope.model, "gpt-6-mini");
    EXPECT_EQ(first->scope.identity_a, second->scope.identity_a);
    EXPECT_EQ(first->scope.identity_b, second->scope.identity_b);
    EXPECT_EQ(first->scope.identity_c, second->scope.identity_c);
    EXPECT_NE(first->scope.identity_a, first->scope.identity_b);

    // Two connections with the same names read one stored identity from connections.bin.
    quarnel::test::TempDir dir;
    // Gives separate states that share nothing but the store's location, so equal scopes can come
    // only through the directory.
    auto stored = [&] {
        WiringState s = wiring("openai", WiringKind::OpenAiResponses);
        s.identity_store = IdentityStoreLocation{dir.path(), "openai", "key-hash", "https://api.example"};
        return s;
    };
    WiringState a = stored(), b = stored();
    // The directory is empty at this point, so this call has to create the identity that the next
    // one reads.
    auto ra = capability_wiring_for_turn(a, "gpt-6");
    auto rb = capability_wiring_for_turn(b, "gpt-6");
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->scope, rb->scope);
    EXPECT_NE(ra->scope.identity_a, first->scope.identity_a);
}

TEST(AgentConnWiring, StoredIdentityNeverReadsTheStore)
{
    quarnel::test::TempDir dir;
    // These bytes are no identity store, so a wiring that went to the file could not come back
    // with the kept identity.
    std::ofstream(dir / "connections.bin") << "not a store";
    WiringState state = wiring("openai", WiringKind::OpenAiResponses);
    state.identity_store = IdentityStoreLocation{dir.path(), "a", "b", "c"};
    WiringIdentity kept;
    // Each part is filled with a different byte, so that parts put in the wrong place are noticed.
    kept.a.fill(1);
    kept.b.fill(2);
    kept.c.fill(3);
    state.stored_identity = kept;
    auto record = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->scope.identity_a, kept.a);
    EXPECT_EQ(record->scope.identity_c, kept.c);
}

TEST(AgentConnWiring, ScopeCarriesKindFlagsAndTheDocumentedAttribute)
{
    WiringState state = wiring("openrouter", WiringKind::ChatCompletions);
    // The two flags get different values because they end up in neighbouring scope fields: the
    // first becomes auth, the second the credential mode. A swap would show below.
    state.flag_first = 1;
    state.flag_second = 2;
    state.documented = true;
    auto record = capability_wiring_for_turn(state, "anthropic/claude-x");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->scope.provider, "openrouter");
    // The built-in catalog adapter answers only a scope whose extra attributes are this one word.
    EXPECT_EQ(record->scope.extra_attributes, (std::vector<std::string>{"documented-provider-connection"}));
    EXPECT_TRUE(record->scope.attributes.empty());
    EXPECT_EQ(static_cast<uint8_t>(record->scope.protocol), 0);
    EXPECT_EQ(static_cast<uint8_t>(record->scope.auth), 1);
    EXPECT_EQ(static_cast<uint8_t>(record->scope.credential_mode), 2);

    WiringState bad = wiring("openai", WiringKind::ChatCompletions);
    auto refused = capability_wiring_for_turn(bad, "a model with spaces");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(bad.current.has_value()); // a refused wiring leaves the state as it was
}

TEST(AgentConnWiring, WireAdjustmentsByKindAndKey)
{
    // One row gives the connection key, kind, model and flags of a state and the complete
    // adjustments expected for it.
    struct Case {
        const char* name;
        const char* key;
        WiringKind kind;
        const char* model;
        bool documented;
        uint8_t second_flag;
        WireAdjustments expected;
    };
    // Starts from default adjustments and changes what the row names. As whole structs are
    // compared, a row also demands that all other fields stay at their defaults.
    auto adj = [](auto change) {
        WireAdjustments a;
        change(a);
        return a;
    };
    // Neighbouring rows mark the limits of a rule. The router flag needs the model prefix
    // "anthropic/" with its slash, so "anthropic" alone does not set it. The text "24h" needs both
    // a set second flag and a model the hook accepts: gpt-6 with flag 0 and gpt-4 with flag 1 both
    // go without. Being documented raises the kind flag for groq, but not for moonshot-cn or subq.
    const Case cases[] = {
        {"router, anthropic model", "openrouter", WiringKind::ChatCompletions, "anthropic/claude-x", false, 0,
         adj([](WireAdjustments& a) { a.router = true; })},
        {"router, exactly ten bytes", "orcarouter", WiringKind::ChatCompletions, "anthropic/", false, 0,
         adj([](WireAdjustments& a) { a.router = true; })},
        {"router, short model", "openrouter", WiringKind::ChatCompletions, "anthropic", false, 0, WireAdjustments{}},
        {"cloudflare", "cloudflare", WiringKind::ChatCompletions, "m", false, 0,
         adj([](WireAdjustments& a) { a.cloudflare = true; })},
        {"ultramarine", "abliteration", WiringKind::ChatCompletions, "m", false, 0,
         adj([](WireAdjustments& a) { a.ultramarine = true; })},
        {"moonshot, documented: no kind flag", "moonshot-cn", WiringKind::ChatCompletions, "m", true, 0,
         adj([](WireAdjustments& a) { a.moonshot = true; })},
        {"documented chat", "groq", WiringKind::ChatCompletions, "m", true, 0,
         adj([](WireAdjustments& a) { a.kind_flag = true; })},
        {"documented subq", "subq", WiringKind::ChatCompletions, "m", true, 0, WireAdjustments{}},
        {"openai responses, second flag clear", "openai", WiringKind::OpenAiResponses, "gpt-6", false, 0,
         WireAdjustments{}},
        {"openai responses, flag set", "openai", WiringKind::OpenAiResponses, "gpt-6", false, 1,
         adj([](WireAdjustments& a) { a.texts[3] = "24h"; })},
        {"openai responses, flag set, short cache", "openai", WiringKind::OpenAiResponses, "gpt-4", false, 1,
         WireAdjustments{}},
        {"documented responses", "codex", WiringKind::OpenAiResponses, "gpt-6", true, 0,
         adj([](WireAdjustments& a) { a.texts[1] = "auto"; })},
        {"gemini", "google", WiringKind::Gemini, "gemini-3", false, 0,
         adj([](WireAdjustments& a) { a.gemini_marker = 1; })},
        {"code assist, documented", "google", WiringKind::GeminiCodeAssist, "gemini-3", true, 0,
         adj([](WireAdjustments& a) { a.gemini_marker = 1; a.kind_flag = true; })},
        {"documented anthropic, old claude", "anthropic", WiringKind::AnthropicMessages, "claude-sonnet-4-5", true, 0,
         adj([](WireAdjustments& a) { a.kind_flag = true; })},
        {"documented anthropic, new claude", "anthropic", WiringKind::AnthropicMessages, "claude-opus-5", true, 0,
         WireAdjustments{}},
    };
    CapabilityCatalogHooks hooks;
    // Accepts gpt-6 alone, so the cache rows depend on this test's answer and not on the built-in
    // tables.
    hooks.openai_keeps_day_cache = [](std::string_view model) { return model == "gpt-6"; };
    capability_catalog_hooks_install(hooks);
    for (const Case& c : cases) {
        WiringState state = wiring(c.key, c.kind);
        state.documented = c.documented;
        state.flag_second = c.second_flag;
        auto record = capability_wiring_for_turn(state, c.model);
        ASSERT_TRUE(record) << c.name << ": " << record.error().message();
        EXPECT_EQ(record->adjustments, c.expected) << c.name;
    }
    // Takes the test's hook out again, so that later tests do not get its answer.
    capability_catalog_hooks_install({});
}

TEST(AgentConnWiring, SourceSetsByRevisionAndScope)
{
    auto source = std::make_shared<WiringSource>();
    WiringState state = wiring("openai", WiringKind::ChatCompletions);
    state.source = source;
    // The source offers nothing yet. This call serves to learn the scope, whose identity is
    // settled by the wiring and cannot be written down beforehand.
    auto first = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_TRUE(first);
    const CapabilityScope scope = first->scope;

    source->next = set_for(scope, 5);
    auto adopted = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_TRUE(adopted);
    EXPECT_EQ(capability_set_revision(adopted->set), 5u);
    // The state remembers the revision it adopted; the next sets offered are measured against it.
    EXPECT_EQ(state.revision_seen, 5u);

    // An older set changes nothing.
    source->next = set_for(scope, 3);
    // Revision 3 is below the 5 already seen, so the call still succeeds and goes on with the set
    // it has.
    auto kept = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_TRUE(kept);
    EXPECT_EQ(capability_set_revision(kept->set), 5u);

    // A set of another connection is refused.
    CapabilityScope other = scope;
    // Flipping all bits of one byte is sure to give a different identity, with the rest of the
    // scope unchanged.
    other.identity_a[0] ^= 0xff;
    // Revision 9 is newer than 5, so the refusal can only come from the foreign scope.
    source->next = set_for(other, 9);
    auto refused = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "capabilities belong to another connection; refresh /models");
}

TEST(AgentConnWiring, RowValueRidesOnAnIndependentRow)
{
    WiringState state = wiring("openai", WiringKind::ChatCompletions);
    state.row_value = RowValue{std::string("tag")};
    auto record = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_TRUE(record) << record.error().message();
    ASSERT_TRUE(record->set.record);
    // With no source and no catalog row, the row value's own row is the only one, and its revision
    // is one above nothing.
    ASSERT_EQ(record->set.record->declarations.size(), 1u);
    EXPECT_EQ(record->set.record->declarations[0].source.kind, ai::capability::DeclarationSource::Kind::Independent);
    EXPECT_EQ(record->set.record->declarations[0].revision, 1u);
    EXPECT_EQ(record->set.row_value, RowValue{std::string("tag")});

    // A set at the last revision cannot take one more row.
    auto source = std::make_shared<WiringSource>();
    // The extra row needs a revision one above the set's. Above UINT64_MAX the sum would wrap to 0
    // and look older than everything before it, so the wiring has to refuse.
    source->next = set_for(record->scope, UINT64_MAX);
    state.source = source;
    auto exhausted = capability_wiring_for_turn(state, "gpt-6");
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().message(), "capability revision exhausted");
}

// The account's way of switching thinking off travels from the connection's configuration to its
// capabilities, where effort off turns into what that way sends; without one, off stays unknown.
TEST(AgentConnWiring, TheAccountsThinkingOffWayIsWhatEffortOffSends)
{
    using ai::capability::OffValue;
    using ai::capability::ThinkingMode;
    using ai::provider::ThinkingOffMode;
    // The first two fields are the configured mode and the row value made from it. The third is
    // the fact recorded for the model, and the last two are what asking for effort "off" must put
    // into the request.
    struct Case {
        std::optional<ThinkingOffMode> mode;
        std::optional<RowValue> row;
        OffValue off;
        std::optional<std::string> effort;
        std::optional<ThinkingMode> thinking;
    };
    // Omit sends nothing, Disable sends a disabled thinking mode and Native sends its word as the
    // effort. The last two rows end alike: no mode, and a native word that is not usable, both
    // leave the off value unknown.
    const Case cases[] = {
        {ThinkingOffMode{ThinkingOffMode::Kind::Omit, {}}, RowValue{RowValueNone{}}, {OffValue::State::Omit, {}},
         std::nullopt, std::nullopt},
        {ThinkingOffMode{ThinkingOffMode::Kind::Disable, {}}, RowValue{RowValueMarker{}},
         {OffValue::State::DisabledMode, {}}, std::nullopt, ThinkingMode{ThinkingMode::Kind::Disabled, {}}},
        {ThinkingOffMode{ThinkingOffMode::Kind::Native, "none"}, RowValue{std::string("none")},
         {OffValue::State::Word, "none"}, "none", std::nullopt},
        {std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
        // No effort word: nothing of it reaches the capabilities, which stay usable.
        {ThinkingOffMode{ThinkingOffMode::Kind::Native, "no think"}, std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off.word + std::to_string(static_cast<int>(c.off.state)));
        auto config = ai::provider::request_config_chat("k", "http://127.0.0.1:9/v1/chat/completions");
        ASSERT_TRUE(config);
        if (c.mode)
            *config = ai::provider::request_config_with_thinking_off(std::move(*config), *c.mode);
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        // Comes after the mode is in the configuration, because the row value is taken from there
        // when the wiring is made.
        capability_wiring_kind_init(std::get<HttpProvider>(connection.kind), "custom");
        ASSERT_TRUE(std::get<HttpProvider>(connection.kind).wiring);
        EXPECT_EQ(std::get<HttpProvider>(connection.kind).wiring->row_value, c.row);
        ExchangeObservations observations;
        observations.bound = connection_model_capabilities(connection, "m1");
        ASSERT_TRUE(observations.bound);
        ASSERT_TRUE(observations.bound->set.record);
        // The record must carry the very scope it is bound to, also when it has no rows.
        EXPECT_EQ(observations.bound->set.record->scope, observations.bound->scope);
        if (c.row) {
            ASSERT_EQ(observations.bound->set.record->declarations.size(), 1u);
            EXPECT_EQ(observations.bound->set.record->declarations[0].facts.off_value, c.off);
        } else {
            // Nothing describes the model: its record is the scope's own, with no rows.
            EXPECT_TRUE(observations.bound->set.record->declarations.empty());
        }

        auto off = agent_resolution_run(observations, std::string("off"), RequestControlFlags{});
        ASSERT_TRUE(off) << off.error().message();
        // Two layers are checked: the first says that resolving raised no error, the second that
        // there is a resolution to read.
        ASSERT_TRUE(*off);
        EXPECT_EQ((*off)->controls.effective.native_effort, c.effort);
        EXPECT_EQ((*off)->controls.effective.thinking_mode, c.thinking);
        // A level the endpoint does not list is still not sent.
        auto high = agent_resolution_run(observations, std::string("high"), RequestControlFlags{});
        ASSERT_TRUE(high) << high.error().message();
        ASSERT_TRUE(*high);
        EXPECT_EQ((*high)->controls.effective.native_effort, std::nullopt);
        EXPECT_EQ((*high)->controls.effective.thinking_mode, std::nullopt);
    }
}

TEST(AgentConnWiring, AgyRouteSynthesizesEffortWords)
{
    // Neither the plain name nor one with capitals and a suffix gets a record, so the match
    // ignores case and reads past the end of the name.
    EXPECT_EQ(agy_model_capabilities("gemini-pro-orchestrator"), std::nullopt);
    EXPECT_EQ(agy_model_capabilities("Gemini-Pro-Orchestrator-2"), std::nullopt);
    auto record = agy_model_capabilities("claude-opus-5");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->scope.provider, "agy-cli");
    EXPECT_EQ(static_cast<uint8_t>(record->scope.protocol), 2);
    // This identity is fixed, readable text of 16 bytes, not one settled per connection, so the
    // record's scope does not depend on a store.
    const std::string identity(record->scope.identity_b.begin(), record->scope.identity_b.end());
    EXPECT_EQ(identity, "quarnel-agy-cli!");
    ASSERT_TRUE(record->set.record);
    ASSERT_EQ(record->set.record->declarations.size(), 1u);
    EXPECT_EQ(record->set.record->declarations[0].facts.efforts.payload.names,
              (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
    // The marker is 2 on this route, where the Gemini kinds in the adjustments table carry 1.
    EXPECT_EQ(record->adjustments.gemini_marker, 2);
}

TEST(AgentConnWiring, RefusedHttpWiringMakesTheNextPreflightFail)
{
    auto config = ai::provider::request_config_chat("k", "http://127.0.0.1:9/c");
    ASSERT_TRUE(config);
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    // Before its wiring is made the connection offers no record and stays usable.
    EXPECT_EQ(connection_model_capabilities(connection, "not a safe id"), std::nullopt);
    EXPECT_FALSE(std::get<HttpProvider>(connection.kind).config.identity_changed);
    // The kind follows the chat configuration and not the key: "openai" becomes ChatCompletions
    // here.
    capability_wiring_kind_init(std::get<HttpProvider>(connection.kind), "openai");
    ASSERT_TRUE(std::get<HttpProvider>(connection.kind).wiring.has_value());
    EXPECT_EQ(std::get<HttpProvider>(connection.kind).wiring->kind, WiringKind::ChatCompletions);
    auto record = connection_model_capabilities(connection, "gpt-6");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->scope.model, "gpt-6");
    // The caller sees only a missing record, so the refusal is kept in the connection and comes
    // out at the next preflight.
    EXPECT_EQ(connection_model_capabilities(connection, "not a safe id"), std::nullopt);
    auto checked = connection_preflight(connection);
    ASSERT_FALSE(checked);
    EXPECT_EQ(connection_error_text(checked.error()),
              "account identity changed: reconnect with /model or /accounts before sending another request");
    // gpt-6 had a record a moment ago. After the refusal it gets none either, so the connection
    // stays closed to further requests until it is made anew.
    EXPECT_EQ(connection_model_capabilities(connection, "gpt-6"), std::nullopt);
}

// A documented connection runs under the built-in tables' declaration of its model; a model the
// tables do not describe must not keep the previous model's effort words.
TEST(AgentConnWiring, TheBuiltInTablesGiveADocumentedModelItsEffortWords)
{
    capability_catalog_hooks_install(capability_catalog_hooks_standard());
    WiringState state = wiring("openai", WiringKind::ChatCompletions);
    state.flag_first = static_cast<uint8_t>(ai::capability::ConnectionAuth::Keyed);
    state.flag_second = static_cast<uint8_t>(ai::capability::CredentialMode::ApiKey);
    state.documented = true;
    // Reads the effort words from the built-in tables' rows alone, which are those of the Adapter
    // kind. A missing record or no such row gives an empty list, which is what an undescribed
    // model must show.
    const auto efforts = [](const ConnectionCapabilities& record) {
        std::vector<std::string> words;
        if (record.set.record)
            for (const CapabilityDeclaration& d : record.set.record->declarations)
                if (d.source.kind == DeclarationSource::Kind::Adapter)
                    words = d.facts.efforts.payload.names;
        return words;
    };
    auto pro = capability_wiring_for_turn(state, "gpt-5-pro");
    ASSERT_TRUE(pro) << pro.error().message();
    EXPECT_EQ(efforts(*pro), (std::vector<std::string>{"high"}));
    // Uses the same state as before, so a leftover "high" would appear here. The identity, in
    // contrast, has to stay.
    auto unknown = capability_wiring_for_turn(state, "test-model");
    ASSERT_TRUE(unknown) << unknown.error().message();
    EXPECT_EQ(efforts(*unknown), std::vector<std::string>{});
    EXPECT_EQ(unknown->scope.identity_a, pro->scope.identity_a);

    // The same connection not marked documented asks the tables nothing.
    WiringState plain = wiring("openai", WiringKind::ChatCompletions);
    // The flags are copied so that the documented mark is the only difference between the two
    // states.
    plain.flag_first = state.flag_first;
    plain.flag_second = state.flag_second;
    auto undocumented = capability_wiring_for_turn(plain, "gpt-5-pro");
    ASSERT_TRUE(undocumented);
    EXPECT_EQ(efforts(*undocumented), std::vector<std::string>{});
    capability_catalog_hooks_install({});
}

// A model switch on one connection resolves under the new model's scope, whether the built-in
// tables describe either model or not, with or without a row value: the previous model's record
// must not come along.
TEST(AgentConnWiring, AModelSwitchResolvesUnderTheNewModelsScope)
{
    capability_catalog_hooks_install(capability_catalog_hooks_standard());
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool documented;
        bool row_value;
    };
    // The rows cover the switch in both directions between described and undescribed models, since
    // each leaves a different kind of record behind to be mistaken for the new one.
    const Case cases[] = {
        {"documented to unknown", "gpt-5.4", "other-model", true, false},
        {"documented to unknown with a row", "gpt-5.4", "other-model", true, true},
        {"documented to documented", "gpt-5.4", "gpt-5-pro", true, false},
        {"unknown to documented", "other-model", "gpt-5.4", true, true},
        {"plain connection", "gpt-5.4", "other-model", false, true},
    };
    for (const Case& c : cases) {
        WiringState state = wiring("openai", WiringKind::OpenAiResponses);
        state.flag_first = static_cast<uint8_t>(ai::capability::ConnectionAuth::Keyed);
        state.flag_second = static_cast<uint8_t>(ai::capability::CredentialMode::ApiKey);
        state.documented = c.documented;
        if (c.row_value)
            state.row_value = RowValue{std::string("tag")};
        auto before = capability_wiring_for_turn(state, c.from);
        ASSERT_TRUE(before) << c.name << ": " << before.error().message();
        auto after = capability_wiring_for_turn(state, c.to);
        ASSERT_TRUE(after) << c.name << ": " << after.error().message();
        EXPECT_EQ(after->scope.model, c.to) << c.name;
        // A set may come without a record, and then there is no record scope to compare and
        // nothing to resolve.
        if (!after->set.record)
            continue;
        EXPECT_EQ(after->set.record->scope, after->scope) << c.name;
        accounts::ResolveContext context;
        // The resolver is given the scope and the record separately, as they came from the wiring.
        // A record left over from the first model would not match this scope.
        context.scope = after->scope;
        auto resolved = accounts::capabilities_resolve(context, after->set.record, accounts::RequestedControls{});
        EXPECT_TRUE(resolved) << c.name << ": " << resolved.error().message();
        // Switching back gives the first model its own record again.
        auto back = capability_wiring_for_turn(state, c.from);
        ASSERT_TRUE(back) << c.name;
        // Compares the whole set, so going to another model and back must not leave an extra row
        // or a raised revision behind.
        EXPECT_EQ(back->set, before->set) << c.name;
    }
    capability_catalog_hooks_install({});
}

// The capability cache as the wiring's source: what a refusal recorded for the connection's scope
// reaches its next turn, also in a new wiring state that reads the same identity; another
// connection's records are not its own.
TEST(AgentConnWiring, TheCacheSourceBringsARecordedRefusalToTheConnection)
{
    capability_catalog_hooks_install(capability_catalog_hooks_standard());
    quarnel::test::TempDir dir;
    // Each call gives a new state over the same directory, which holds both the identity store and
    // the capability cache. What two such states have in common can come only from those files.
    const auto made = [&] {
        WiringState s = wiring("openai", WiringKind::ChatCompletions);
        s.flag_first = static_cast<uint8_t>(ai::capability::ConnectionAuth::Keyed);
        s.flag_second = static_cast<uint8_t>(ai::capability::CredentialMode::ApiKey);
        s.documented = true;
        s.identity_store = IdentityStoreLocation{dir.path(), "openai", "http://127.0.0.1:9/v1/chat/completions", "openai"};
        s.source = capability_cache_source(std::make_shared<ai::capability::CapabilityRecordLookup>(
            dir.path().string(), accounts::capability_store_reader()));
        return s;
    };
    WiringState state = made();
    auto before = capability_wiring_for_turn(state, "gpt-5.4");
    ASSERT_TRUE(before) << before.error().message();
    // The model is described by the built-in tables, so there is a record to look into before
    // anything has been recorded.
    EXPECT_TRUE(before->set.record->observations.empty());

    accounts::ObservationRequest refusal;
    // The refusal is filed under the connection's own scope, the one its next turn will look up.
    refusal.scope = before->scope;
    refusal.kind = ai::capability::CapabilityObservation::Kind::RefusedEffort;
    refusal.word = "high";
    // Says which revision was in force when the effort was refused, so the observation can be
    // placed against the set it speaks about.
    refusal.observed_clock = capability_set_revision(before->set);
    ASSERT_TRUE(accounts::capability_observation_record(dir.path(), refusal));

    // The same state has to pick up the new observation on its next turn, without being made
    // again.
    auto after = capability_wiring_for_turn(state, "gpt-5.4");
    ASSERT_TRUE(after) << after.error().message();
    ASSERT_EQ(after->set.record->observations.size(), 1u);
    EXPECT_EQ(after->set.record->observations[0].word, "high");

    WiringState later = made();
    auto next_run = capability_wiring_for_turn(later, "gpt-5.4");
    ASSERT_TRUE(next_run) << next_run.error().message();
    // An equal scope shows that the new state read the stored identity; without it the lookup
    // would miss the recorded refusal.
    EXPECT_EQ(next_run->scope, before->scope);
    ASSERT_EQ(next_run->set.record->observations.size(), 1u);

    WiringState other = made();
    // Only one part of the location changes, and that is enough for another identity and so for a
    // scope with nothing recorded.
    other.identity_store->second = "http://127.0.0.1:9/elsewhere";
    auto elsewhere = capability_wiring_for_turn(other, "gpt-5.4");
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_TRUE(elsewhere->set.record->observations.empty());
    capability_catalog_hooks_install({});
}

TEST(AgentConnWiring, ClaudeRouteWantsAClaudeCodeScope)
{
    ClaudeCode claude;
    claude.wiring = wiring("claude-code", WiringKind::ClaudeCode);
    ProviderConnection connection{std::move(claude)};
    auto record = connection_model_capabilities(connection, "claude-opus-5");
    ASSERT_TRUE(record);
    // The scope given out is also kept in the connection, and the two must agree.
    EXPECT_EQ(std::get<ClaudeCode>(connection.kind).cached_scope, record->scope);

    ClaudeCode foreign;
    // The kind is right but the key is not "claude-code", so the resulting scope names another
    // provider and no record is given.
    foreign.wiring = wiring("anthropic", WiringKind::ClaudeCode);
    ProviderConnection other{std::move(foreign)};
    EXPECT_EQ(connection_model_capabilities(other, "claude-opus-5"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
