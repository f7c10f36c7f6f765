// The input of an exchange's model resolution, filled from the agent: the output limit with a
// learned cap, the dialect flag, the known window, the last input, the effort word, the control
// flags, the fast-variant wish and the dynamic limit; and what the resolution makes of them.
#include "agent/agent_session.h"
#include "agent/model_resolve.h"
#include "agent/output_limit.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Baseline for the fill tests: one configured output limit of 32000, with no effort, known window,
// learned limit or variant mark set here, so that whatever a test adds explains the change it
// expects. The model and account matter as well as the limit, because learned limits and variant
// marks are looked up for the agent's model and account.
AgentState resolution_input_agent()
{
    AgentState agent;
    agent.model = "m";
    agent.account_text = "anthropic";
    agent.model_record.output_limit = 32000;
    return agent;
}

// With nothing learned, the configured 32000 comes out twice: as output_limit and as flags.output,
// the figure the resolver is asked for. A window or effort the agent doesn't have stays nullopt
// rather than turning into 0 or an empty word, so the resolver can tell absent from given.
TEST(ResolutionInputFill, PlainAgentAsksForItsConfiguredLimit)
{
    const AgentState agent = resolution_input_agent();
    const ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::OpenAiResponses);
    EXPECT_EQ(input.output_limit, 32000u);
    EXPECT_FALSE(input.anthropic);
    EXPECT_EQ(input.context_window, std::nullopt);
    EXPECT_EQ(input.effort_word, std::nullopt);
    EXPECT_EQ(input.flags.output, std::optional<uint64_t>(32000));
    EXPECT_FALSE(input.flags.allow_extended_effort);
    EXPECT_FALSE(input.flags.lift_output_cap);
}

TEST(ResolutionInputFill, LearnedCapWindowAndDialectGoIn)
{
    AgentState agent = resolution_input_agent();
    // The cap is filed under the agent's own key, so the model and account must be settled before
    // this call. Being lower than the configured 32000, the learned 8000 replaces it in both
    // output_limit and flags.output.
    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap, 8000);
    agent.context_gate.window_known = true;
    agent.context_gate.window = 200000;
    // The catalog figure is deliberately below the learned one: a result of 8000 shows that the
    // learned cap is not cut down to 4000. lift_output_cap is true here and false for the plain
    // agent, which is how the resolver hears of it.
    agent.catalog_output_cap = 4000;
    const ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(input.output_limit, 8000u);
    EXPECT_TRUE(input.anthropic);
    EXPECT_EQ(input.context_window, std::optional<uint64_t>(200000));
    EXPECT_EQ(input.flags.output, std::optional<uint64_t>(8000));
    EXPECT_TRUE(input.flags.lift_output_cap);
}

TEST(ResolutionInputFill, EffortBeyondTheListedLevelsIsMarkedUntilRefused)
{
    AgentState agent = resolution_input_agent();
    agent.effort_text = "max";
    // An effort set is a bit mask: EFFORT_SET_KNOWN says that the levels are stated, and each
    // level has the bit at its enum position. With High alone listed, "max" lies beyond the set
    // and allow_extended_effort is raised.
    agent.model_record.effort_set = ai::EFFORT_SET_KNOWN | (1u << static_cast<unsigned>(ai::EffortLevel::High));
    ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(input.effort_word, std::optional<std::string>("max"));
    EXPECT_TRUE(input.flags.allow_extended_effort);

    // The kind of the entry carries the refusal, so its value is 0. The input is a snapshot
    // returned by value, which is why it has to be filled again before the flag can drop.
    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::RefusedEffort, 0);
    input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_FALSE(input.flags.allow_extended_effort);
}

// A "-fast" model wanted at an extended effort in a dialect that sends the word, unless the agent
// marked that model and account with a zero mark.
TEST(ResolutionInputFill, FastVariantWish)
{
    struct Case {
        const char* what;
        std::string model;
        std::string account;
        std::string effort;
        ai::WireDialect dialect;
        std::vector<VariantMark> marks;
        bool wished;
    };
    using enum ai::WireDialect;
    // The first row meets every condition, and the later rows vary the effort, model, account,
    // dialect or marks to show which of them count. A mark's key is "model@account", or the bare
    // model when the account is empty, and it must match the agent exactly: a zero for
    // gpt-6-fast@codex leaves gpt-6-fast@openai wished. A mark of 1 does not switch the wish off.
    const Case cases[] = {
        {"max on a fast model", "gpt-6-fast", "openai", "max", OpenAiResponses, {}, true},
        {"xhigh on chat completions", "gpt-6-fast", "openai", "xhigh", ChatCompletions, {}, true},
        {"high is no extended effort", "gpt-6-fast", "openai", "high", OpenAiResponses, {}, false},
        {"no fast suffix", "gpt-6", "openai", "max", OpenAiResponses, {}, false},
        {"a provider without fast variants", "swe-fast", "devin", "max", OpenAiResponses, {}, false},
        {"Gemini Interactions", "gemini-fast", "google", "max", GeminiInteractions, {}, false},
        {"marked off", "gpt-6-fast", "openai", "max", OpenAiResponses, {{"gpt-6-fast@openai", 0}}, false},
        {"marked, but not zero", "gpt-6-fast", "openai", "max", OpenAiResponses, {{"gpt-6-fast@openai", 1}}, true},
        {"another account's mark", "gpt-6-fast", "openai", "max", OpenAiResponses, {{"gpt-6-fast@codex", 0}}, true},
        {"no account: the model alone", "gpt-6-fast", "", "max", OpenAiResponses, {{"gpt-6-fast", 0}}, false},
    };
    for (const Case& c : cases) {
        // A new agent per row keeps one row's marks from reaching the next.
        AgentState agent = resolution_input_agent();
        agent.model = c.model;
        agent.account_text = c.account;
        agent.effort_text = c.effort;
        agent.variant_marks = c.marks;
        EXPECT_EQ(resolution_input_fill(agent, c.dialect).fast_variant, c.wished) << c.what;
    }
}

// A learned limit (none configured, a cap the provider stated) is dynamic in every dialect but
// Gemini Interactions; the last input goes in only when the provider reported one.
TEST(ResolutionInputFill, DynamicLimitAndTheLastInput)
{
    AgentState agent = resolution_input_agent();
    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap, 16000);
    // The agent still has its configured 32000 here, so the learned 16000 does not make the limit
    // dynamic. Setting the record's limit to 0 below is what stands for "none configured".
    EXPECT_FALSE(resolution_input_fill(agent, ai::WireDialect::ChatCompletions).dynamic_limit) << "a configured limit";
    agent.model_record.output_limit = 0;
    for (const ai::WireDialect dialect : {ai::WireDialect::AnthropicMessages, ai::WireDialect::ChatCompletions,
                                          ai::WireDialect::GeminiGenerateContent, ai::WireDialect::OpenAiResponses})
        EXPECT_TRUE(resolution_input_fill(agent, dialect).dynamic_limit) << static_cast<int>(dialect);
    EXPECT_FALSE(resolution_input_fill(agent, ai::WireDialect::GeminiInteractions).dynamic_limit);
    // DevinConnect gets no dynamic limit either, with the same agent and learned cap that gave one
    // in the four dialects of the loop.
    EXPECT_FALSE(resolution_input_fill(agent, ai::WireDialect::DevinConnect).dynamic_limit);
    // Taking the learned cap away again shows that a missing configured limit is not enough: both
    // conditions are needed.
    agent.learned_limits.clear();
    EXPECT_FALSE(resolution_input_fill(agent, ai::WireDialect::ChatCompletions).dynamic_limit) << "nothing learned";

    EXPECT_EQ(resolution_input_fill(agent, ai::WireDialect::ChatCompletions).input_tokens, std::nullopt);
    // A count of 0 is treated like a count that was never set, so it goes in as nullopt and not as
    // an empty input. A positive count such as 91234 passes unchanged.
    agent_turn_scratch(agent).assembly.last_input_tokens = 0;
    EXPECT_EQ(resolution_input_fill(agent, ai::WireDialect::ChatCompletions).input_tokens, std::nullopt);
    agent_turn_scratch(agent).assembly.last_input_tokens = 91234;
    EXPECT_EQ(resolution_input_fill(agent, ai::WireDialect::ChatCompletions).input_tokens,
              std::optional<uint64_t>(91234));
}

// The resolution bound to a record that declares "low" and "high" and a 100000-token window.
ExchangeObservations resolution_input_bound()
{
    ai::capability::CapabilityRecord record;
    record.scope.provider = "openai";
    record.scope.model = "gpt-6-fast";
    record.scope.identity_a.fill(1);
    record.scope.identity_b.fill(2);
    record.scope.identity_c.fill(3);
    record.scope.protocol = ai::capability::ConnectionProtocol::OpenAiResponses;
    // Clock and revision start at 1 together; tests that add observations move the clock on from
    // here, so that later entries get higher revisions.
    record.clock = 1;
    ai::capability::CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts.efforts.state = ai::capability::ControlState::Controllable;
    native.facts.efforts.payload.names = {"low", "high"};
    native.facts.context_window = {ai::capability::TokenLimit::State::Known, 100000};
    record.declarations.push_back(std::move(native));
    ExchangeObservations observations;
    ConnectionCapabilities bound;
    // The scope has to be copied before the next statement moves the record into its shared,
    // constant form; afterwards record.scope could no longer be relied on.
    bound.scope = record.scope;
    bound.set = CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt};
    observations.bound = std::move(bound);
    return observations;
}

// The resolution takes the fast-variant wish as leave to send an extended word unchanged, and the
// last input as what the shared context already holds.
TEST(ResolutionInputRun, FastVariantAndLastInputReachTheResolver)
{
    const ExchangeObservations bound = resolution_input_bound();
    ResolutionInput input;
    input.effort_word = "max";
    auto plain = agent_resolution_run(bound, input);
    // The result has two layers: the outer one holds a value or an error, the inner one is empty
    // when there was nothing to resolve. Both are asserted before the double dereference, which
    // would be undefined on either empty layer.
    ASSERT_TRUE(plain) << plain.error().message();
    ASSERT_TRUE(plain->has_value());
    // "max" is not among the declared "low" and "high", so without the wish it is brought down to
    // "high". The same word with fast_variant set goes out as "max", although the record never
    // declares it.
    EXPECT_EQ((*plain)->controls.effective.native_effort, std::optional<std::string>("high"));

    input.fast_variant = true;
    auto fast = agent_resolution_run(bound, input);
    ASSERT_TRUE(fast) << fast.error().message();
    ASSERT_TRUE(fast->has_value());
    EXPECT_EQ((*fast)->controls.effective.native_effort, std::optional<std::string>("max"));

    // Starting from an empty input keeps the effort and the wish out of the room check. Against
    // the 100000-token window, 99000 leaves 1000 tokens and resolves, while 100000 leaves none and
    // is refused.
    input = {};
    input.input_tokens = 99000;
    auto room = agent_resolution_run(bound, input);
    ASSERT_TRUE(room) << room.error().message();
    input.input_tokens = 100000;
    auto full = agent_resolution_run(bound, input);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "input leaves no room in the shared context; compact the conversation");
}

// A dynamic limit lifts the record's output cap: the learned figure asked for goes out.
TEST(ResolutionInputRun, DynamicLimitLiftsTheRecordsOutputCap)
{
    ExchangeObservations bound = resolution_input_bound();
    // The bound record is shared and constant, so the test edits a copy and later puts a new
    // pointer in its place. Changing the declaration this way leaves the scope, and so the
    // binding, as it was.
    ai::capability::CapabilityRecord record = *bound.bound->set.record;
    ai::capability::NativeFacts& facts = record.declarations[0].facts;
    facts.output_limit = {ai::capability::TokenLimit::State::Known, 4000};
    facts.output_control.state = ai::capability::ControlState::Controllable;
    facts.output_control.payload.minimum = 1;
    // The cap stands in two places, the declared limit and the maximum of its control, and both
    // are 4000. The 8000 asked for must get past the two of them when dynamic_limit is set.
    facts.output_control.payload.maximum = 4000;
    bound.bound->set.record = std::make_shared<const ai::capability::CapabilityRecord>(std::move(record));
    ResolutionInput input;
    input.flags.output = 8000;
    auto capped = agent_resolution_run(bound, input);
    input.dynamic_limit = true;
    auto lifted = agent_resolution_run(bound, input);
    ASSERT_TRUE(lifted) << lifted.error().message();
    ASSERT_TRUE(lifted->has_value());
    EXPECT_EQ((*lifted)->controls.effective.output_cap, std::optional<uint64_t>(8000));
    // Without it the record's cap holds: the figure is refused or brought down to it.
    if (capped) {
        ASSERT_TRUE(capped->has_value());
        EXPECT_EQ((*capped)->controls.effective.output_cap, std::optional<uint64_t>(4000));
    }
}

// Every native effort refused on the connection: Off still goes out (as the Disabled mode the
// record names for it), while an effort word and Default are refused.
TEST(ResolutionInputRun, OffGoesOutWhenEveryNativeEffortWasRefused)
{
    ExchangeObservations bound = resolution_input_bound();
    ai::capability::CapabilityRecord record = *bound.bound->set.record;
    record.declarations[0].facts.off_value.state = ai::capability::OffValue::State::DisabledMode;
    // These are all the efforts the record declares. Leaving one out would leave the resolver a
    // native word to fall back on, and the refusal checked below would not arise.
    for (const char* word : {"low", "high"}) {
        ai::capability::CapabilityObservation refused;
        refused.kind = ai::capability::CapabilityObservation::Kind::RefusedEffort;
        refused.word = word;
        refused.observed_clock = record.clock;
        // The order counts: the observation takes the clock as it stood, then the increment
        // supplies its revision. "low" is observed at 1 with revision 2, "high" at 2 with revision
        // 3, and the record's clock ends at 3, equal to its newest revision.
        refused.revision = ++record.clock;
        record.observations.push_back(std::move(refused));
    }
    bound.bound->set.record = std::make_shared<const ai::capability::CapabilityRecord>(std::move(record));
    const std::string all_refused = "all native efforts were refused on this connection; choose another model or connection";
    ResolutionInput input;
    input.effort_word = "off";
    auto off = agent_resolution_run(bound, input);
    ASSERT_TRUE(off) << off.error().message();
    ASSERT_TRUE(off->has_value());
    // Off leaves no effort word at all and travels in thinking_mode instead, so the refused words
    // do not stand in its way.
    EXPECT_EQ((*off)->controls.effective.native_effort, std::nullopt);
    EXPECT_EQ((*off)->controls.effective.thinking_mode,
              std::optional(ai::capability::ThinkingMode{ai::capability::ThinkingMode::Kind::Disabled, {}}));
    // The empty optional is the Default request. Both elements are spelled out as optionals
    // because a braced list in a range-for needs a single element type.
    for (const std::optional<std::string>& word : {std::optional<std::string>("high"), std::optional<std::string>()}) {
        SCOPED_TRACE(word.value_or("default"));
        input.effort_word = word;
        auto refused = agent_resolution_run(bound, input);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), all_refused);
    }
}

} // namespace
} // namespace quarnel::agent
