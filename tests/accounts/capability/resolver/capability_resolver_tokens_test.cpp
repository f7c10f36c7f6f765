/*
 * Tests the token side of resolution from single counts up to the finished request.
 * capability_token_policy decides one count, capability_token_rules settles output, budget and
 * answer together against the input, capability_continuation_policy narrows long decode, and
 * capability_tokens_check judges the effective controls without changing them. The first and last
 * are driven by tables with exact refusal texts. The others use traced numbers, often changing one
 * fact between calls on the same context.
 */
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "accounts/capability/resolver/tokens.h"
#include "tests/accounts/capability_resolver_fixture.h"

namespace quarnel::accounts {
namespace {

using namespace resolver_test;
using Tag = ResolutionNote::Tag;

// Either the count sent (absent: nothing sent) or the exact refusal.
using Outcome = std::variant<std::optional<uint64_t>, std::string>;

// Puts value and refusal into one comparable type, so a table needs a single expectation for both.
// T must not be std::string, because the variant could then not tell its two alternatives apart.
template <class T>
std::variant<T, std::string> outcome_of(const Result<T>& result) {
    // The result has to be tested first: it holds either a value or an error, and only the one
    // that is present may be read.
    if (result)
        return *result;
    return result.error().message();
}

struct PolicyCase {
    const char* name;
    std::optional<uint64_t> requested;
    std::optional<uint64_t> configured;
    ControlRange control;
    // Left empty, it places no bound on the count. Zero is a real bound: it leaves no room for an
    // output cap, but still admits a thinking budget of zero.
    TokenCapacity capacity;
    FactKind kind;
    Outcome expected;
    // Compared for refused rows too. An unsupported output control with a configured cap leaves
    // DefaultUsed behind before it is refused.
    std::vector<Tag> notes;
};

TEST(CapabilityTokenPolicy, DecidesTheCountToSendOrRefuses) {
    // The kind changes the rules, not just the label on the notes. Zero is refused as an output
    // cap but valid as a budget.
    constexpr auto OUT = FactKind::OutputLimit;
    // A configured default is treated more leniently for the budget: under a fixed or unsupported
    // control it is ignored or dropped, where a configured output cap is refused.
    constexpr auto BUDGET = FactKind::BudgetControl;
    constexpr auto ANSWER = FactKind::AnswerLimit;
    // Success with nothing sent, which is not the same as a count of zero: the zero-budget rows
    // expect 0 to be sent.
    const std::optional<uint64_t> none;
    // An explicit count below the minimum is refused, while a configured one is raised: 100
    // against a minimum of 1024 fails when requested but becomes 1024 as a default, noted as
    // DefaultUsed and then Clamped. Counts that are too high are lowered in either case, so 32000
    // with a capacity of 10000 sends 10000. If the output control is unknown, an explicit count is
    // sent only when a configured cap exists beside it, as with 3000 beside 4096, cut to the
    // capacity of 2000.
    const PolicyCase cases[] = {
        {"explicit count clamped to the capacity", 32000, {}, controllable(1, 64000), 10000, OUT, 10000, {Tag::Clamped}},
        {"explicit count inside the range", 500, {}, controllable(1, 64000), {}, OUT, 500, {}},
        {"explicit count below the minimum", 100, {}, controllable(1024, 64000), {}, OUT,
         "requested token cap is below the provider minimum; raise it or choose another model", {}},
        {"configured default below the minimum is raised", {}, 100, controllable(1024, 64000), {}, OUT, 1024,
         {Tag::DefaultUsed, Tag::Clamped}},
        {"a thinking budget of zero is valid", 0, {}, controllable(0, 10000), {}, BUDGET, 0, {}},
        {"an output cap of zero is refused", 0, {}, controllable(1, 10000), {}, OUT,
         "requested token count must be positive", {}},
        {"fixed output with a configured cap, even the same value", {}, 8192, fixed(8192, 8192), {}, OUT,
         "token control is fixed; clear its explicit setting", {}},
        {"fixed output asked for its own value sends nothing", 8192, {}, fixed(8192, 8192), {}, OUT, none,
         {Tag::FixedControl}},
        {"fixed range asked for one end", 1024, {}, fixed(1024, 4096), {}, BUDGET,
         "token control is fixed; clear its explicit setting", {}},
        {"fixed budget ignores the configured default", {}, 2000, fixed(1024, 4096), {}, BUDGET, none,
         {Tag::FixedControl}},
        {"fixed use above the capacity", {}, {}, fixed(8192, 8192), 4000, OUT,
         "fixed token use exceeds applicable capacity; change model or reduce input", {}},
        {"unknown output control without a configured cap", 5000, {}, ControlRange{}, {}, OUT, none,
         {Tag::ControlUnknown}},
        {"unknown output control with a configured cap", {}, 4096, ControlRange{}, {}, OUT, 4096, {Tag::DefaultUsed}},
        {"unknown output control, explicit beside a configured cap", 3000, 4096, ControlRange{}, 2000, OUT, 2000,
         {Tag::DefaultUsed, Tag::Clamped}},
        {"unknown budget control", 3000, {}, ControlRange{}, {}, BUDGET, none, {Tag::ControlUnknown}},
        {"unsupported budget drops the configured default", {}, 2000, ControlRange{ControlState::Unsupported, {}}, {},
         BUDGET, none, {Tag::DefaultDropped}},
        {"unsupported output with a configured cap", {}, 2000, ControlRange{ControlState::Unsupported, {}}, {}, OUT,
         "token control is unsupported; clear its explicit setting", {Tag::DefaultUsed}},
        {"unsupported answer cap asked explicitly", 100, {}, ControlRange{ControlState::Unsupported, {}}, {}, ANSWER,
         "token control is unsupported; clear its explicit setting", {}},
        {"nothing asked and nothing configured", {}, {}, controllable(1, 100), {}, OUT, none, {}},
        {"no room for an output cap", 10, {}, controllable(1, 64000), 0, OUT,
         "token constraints have no feasible intersection; reduce input or change model/settings", {}},
        {"capacity below the minimum", 200, {}, controllable(100, 1000), 50, OUT,
         "token constraints have no feasible intersection; reduce input or change model/settings", {}},
        {"a zero capacity still allows a zero budget", 500, {}, controllable(0, 1000), 0, BUDGET, 0, {Tag::Clamped}},
    };
    for (const auto& c : cases) {
        // Notes are appended to the caller's list, so a row needs an empty one for the exact
        // comparison below.
        ResolutionNotes notes;
        const auto got = outcome_of(capability_token_policy(c.requested, c.configured, c.control, c.capacity, c.kind, notes));
        EXPECT_EQ(got, c.expected) << c.name;
        std::vector<Tag> tags;
        for (const auto& n : notes) {
            tags.push_back(n.tag);
            // A note must name the fact being decided, since callers pass one list through several
            // decisions.
            EXPECT_EQ(n.kind, c.kind) << c.name;
        }
        EXPECT_EQ(tags, c.notes) << c.name;
    }
}

TEST(CapabilityTokenPolicy, ClampNoteCarriesAskedAndSentCounts) {
    ResolutionNotes notes;
    ASSERT_EQ(*capability_token_policy(32000, {}, controllable(1, 64000), 10000, FactKind::OutputLimit, notes), 10000u);
    ASSERT_EQ(notes.size(), 1u);
    // The first count is what was asked, the second what is sent.
    EXPECT_EQ(notes[0], (ResolutionNote{Tag::Clamped, FactKind::OutputLimit, 32000, 10000, {}}));
}

// Declares no output limit, so the result depends only on the window, the input and a control that
// accepts from 1 to 64000.
NativeFacts window_facts(uint64_t window) {
    NativeFacts facts;
    facts.context_window = known_limit(window);
    facts.output_control = controllable(1, 64000);
    return facts;
}

TEST(CapabilityTokenRules, SharedContextLeavesRoomForTheAnswer) {
    auto context = context_of();
    RequestedControls wanted;
    wanted.output_cap = 32000;
    ResolutionNotes notes;

    // Input and answer share the window: 200000 minus 200000 leaves nothing, and the request is
    // refused before a cap is considered.
    context.input_tokens = 200000;
    EXPECT_EQ(capability_token_rules(context, window_facts(200000), wanted, ThinkingOff::No, notes).error().message(),
              "input leaves no room in the shared context; compact the conversation");

    // One token less leaves room for exactly 1, the smallest cap the control accepts. The wanted
    // 32000 is lowered to it.
    context.input_tokens = 199999;
    auto tokens = capability_token_rules(context, window_facts(200000), wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->output_cap, 1u);

    // Callers without an input estimate switch the rule off.
    context.shared_context_switch = 2;
    tokens = capability_token_rules(context, window_facts(200000), wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    // The input is still 199999, but it no longer reduces the cap, and 32000 lies within the
    // control's range.
    EXPECT_EQ(tokens->output_cap, 32000u);
}

TEST(CapabilityTokenRules, InputAboveTheConnectionLimitIsRefused) {
    auto context = context_of();
    // One token above the limit of 5000. No window is declared and no cap is requested, so the
    // input limit alone causes the refusal.
    context.input_tokens = 5001;
    NativeFacts facts;
    facts.input_limit = known_limit(5000);
    ResolutionNotes notes;
    EXPECT_EQ(capability_token_rules(context, facts, {}, ThinkingOff::No, notes).error().message(),
              "input exceeds the connection limit; compact the conversation");
}

// When the budget is counted inside the output, it may use only what remains after the answer
// reserve: 8000 minus 1000 gives 7000, less than the 9000 asked for.
TEST(CapabilityTokenRules, BudgetInsideTheOutputKeepsTheAnswerReserve) {
    auto context = context_of();
    context.answer_reserve = 1000;
    NativeFacts facts;
    facts.output_control = controllable(1, 10000);
    // The range reaches far beyond the request, so the 7000 comes from the reserve and not from
    // the control.
    facts.budget_control = controllable(0, 100000);
    facts.budget_accounting = {FactValue<bool>::State::Known, false};
    RequestedControls wanted;
    wanted.output_cap = 8000;
    wanted.thinking_budget = 9000;
    ResolutionNotes notes;
    auto tokens = capability_token_rules(context, facts, wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->output_cap, 8000u);
    EXPECT_EQ(tokens->thinking_budget, 7000u);

    // Thinking off: the budget is never resolved.
    tokens = capability_token_rules(context, facts, wanted, ThinkingOff::Yes, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->thinking_budget, std::nullopt);
}

// The answer cap gets what the output cap leaves beside the budget: 8000 minus 3000 is 5000. The
// requested 9000 and the declared 10000 are both larger and do not decide the result.
TEST(CapabilityTokenRules, AnswerCapFitsBesideABudgetCountedApart) {
    auto context = context_of();
    NativeFacts facts;
    facts.output_control = controllable(1, 10000);
    facts.budget_control = controllable(0, 100000);
    facts.budget_accounting = {FactValue<bool>::State::Known, true};
    facts.answer_limit = known_limit(10000);
    RequestedControls wanted;
    wanted.output_cap = 8000;
    wanted.thinking_budget = 3000;
    wanted.answer_cap = 9000;
    ResolutionNotes notes;
    auto tokens = capability_token_rules(context, facts, wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->answer_cap, 5000u);

    // A fixed budget counts against the answer even when none is sent.
    facts.budget_control = fixed(6000, 6000);
    // The fixed control does not accept 3000, so the explicit budget has to go. The 6000 tokens
    // are still used by the provider, leaving 8000 minus 6000, or 2000, for the answer.
    wanted.thinking_budget.reset();
    tokens = capability_token_rules(context, facts, wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->answer_cap, 2000u);
}

// The output control is unknown here, so besides the limit of 8000 this test also depends on
// whether a count may be sent at all.
TEST(CapabilityTokenRules, LiftedOutputIgnoresTheDeclaredLimit) {
    auto context = context_of();
    context.lift_output_cap = true;
    NativeFacts facts;
    facts.output_limit = known_limit(8000);
    RequestedControls wanted;
    wanted.output_cap = 20000;
    ResolutionNotes notes;
    auto tokens = capability_token_rules(context, facts, wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->output_cap, 20000u);

    context.lift_output_cap = false;
    tokens = capability_token_rules(context, facts, wanted, ThinkingOff::No, notes);
    ASSERT_TRUE(tokens);
    // Without the lift no cap is sent, instead of one lowered to 8000. An unknown control without
    // a configured cap drops the explicit count, as in the policy table.
    EXPECT_EQ(tokens->output_cap, std::nullopt);
}

ContinuationPart explicit_part(uint64_t n) { return {ContinuationPart::State::Explicit, n}; }
// On asks for a part without naming a count, so the 0 is not a request for zero. A known limit of
// 4 rounds leaves it unchanged.
constexpr ContinuationPart ON{ContinuationPart::State::On, 0};

TEST(CapabilityContinuationPolicy, NarrowsOrRefusesLongDecode) {
    const ContinuationControls wanted{ON, explicit_part(5000)};
    ResolutionNotes notes;

    // Nothing is known about continuations at first. The request then succeeds with no controls to
    // send and a note, instead of being refused.
    NativeFacts facts;
    auto unknown = capability_continuation_policy(wanted, facts, notes);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, std::nullopt);
    EXPECT_EQ(notes.back().tag, Tag::ControlUnknown);

    // Unsupported as a whole differs from unknown: long decode was asked for and cannot be
    // provided, so the caller must disable it.
    facts.continuation.state = FactValue<ContinuationLimit>::State::Unsupported;
    EXPECT_EQ(capability_continuation_policy(wanted, facts, notes).error().message(),
              "continuations are unsupported; disable long decode");

    facts.continuation.state = FactValue<ContinuationLimit>::State::Known;
    facts.continuation.value.rounds = {FactValue<uint32_t>::State::Known, 4};
    facts.continuation.value.tokens = known_limit(1000);
    // The earlier call left its note in the list, which would spoil the exact comparison.
    notes.clear();
    auto narrowed = capability_continuation_policy(wanted, facts, notes);
    ASSERT_TRUE(narrowed);
    // The outer dereference reaches the controls inside an optional that is itself the result's
    // value. The token count drops from 5000 to the limit of 1000, and the rounds stay On.
    EXPECT_EQ(**narrowed, (ContinuationControls{ON, explicit_part(1000)}));
    EXPECT_EQ(notes, (ResolutionNotes{{Tag::Narrowed, FactKind::Continuation, 0, 0, {}}}));

    notes.clear();
    // 500 is below the limit of 1000, so nothing changes and no note is written.
    auto same = capability_continuation_policy({ON, explicit_part(500)}, facts, notes);
    ASSERT_TRUE(same);
    EXPECT_EQ(**same, (ContinuationControls{ON, explicit_part(500)}));
    EXPECT_TRUE(notes.empty());

    // An unknown part is left unset; an unsupported part keeps On but refuses a count.
    facts.continuation.value.rounds = {FactValue<uint32_t>::State::Unknown, 0};
    facts.continuation.value.tokens = unsupported_limit();
    auto partial = capability_continuation_policy({ON, ON}, facts, notes);
    ASSERT_TRUE(partial);
    EXPECT_EQ(**partial, (ContinuationControls{{}, ON}));
    EXPECT_EQ(capability_continuation_policy({ON, explicit_part(10)}, facts, notes).error().message(),
              "requested continuation control is unsupported");
}

// The two flags relax different checks. effort_widened lets a refused effort through but not an
// output above the observed ceiling; output_lifted is what lets that output pass.
struct CheckCase {
    const char* name;
    NativeFacts facts;
    EffectiveControls effective;
    std::vector<CapabilityObservation> observations;
    bool effort_widened;
    bool output_lifted;
    const char* refusal; // null: passes
};

TEST(CapabilityTokensCheck, TestsTheFinishedRequestOnceMore) {
    NativeFacts limited;
    limited.output_limit = known_limit(8000);
    limited.answer_limit = known_limit(2000);
    // The range starts at 100, so an output of 50 satisfies the limit and fails the range. An
    // output of 9000 or 0 breaks both, and the limit is the one reported.
    limited.output_control = controllable(100, 8000);
    // A fixed or unsupported control must not appear in the effective controls at all. Sending
    // 8000 or "high" is refused even though it equals the fixed value.
    NativeFacts fixed_controls;
    fixed_controls.output_control = fixed(8000, 8000);
    fixed_controls.budget_control = {ControlState::Unsupported, {}};
    fixed_controls.efforts = efforts(ControlState::Fixed, {"high"}, default_word("high"));
    fixed_controls.thinking_modes = {ControlState::Fixed, {mode(ThinkingMode::Kind::Adaptive)}};
    NativeFacts open;
    open.efforts = efforts(ControlState::Controllable, {"low", "high"});
    open.thinking_modes = {ControlState::Controllable, {mode(ThinkingMode::Kind::Enabled)}};
    // Known and false means that the budget is counted inside the output, which is what makes the
    // budget of 2000 beside an output of 1000 a violation.
    open.budget_accounting = {FactValue<bool>::State::Known, false};
    NativeFacts broken;
    // The zero window is refused even with empty effective controls, so the facts are checked as
    // well as the request.
    broken.context_window = known_limit(0);

    // These builders fill a single field, which leaves one possible cause for a row's refusal.
    const auto with_output = [](uint64_t n) { EffectiveControls e; e.output_cap = n; return e; };
    const auto with_answer = [](uint64_t n) { EffectiveControls e; e.answer_cap = n; return e; };
    const auto with_budget = [](uint64_t n) { EffectiveControls e; e.thinking_budget = n; return e; };
    // Used with the limited facts as well, where no efforts are declared: "max" passes there,
    // because an undeclared name is an error only when the control is known.
    const auto with_effort = [](std::string n) { EffectiveControls e; e.native_effort = n; return e; };
    // The context effort is held to the same declared names as the native effort.
    const auto with_context_effort = [](std::string n) { EffectiveControls e; e.context_effort = n; return e; };
    const auto with_mode = [](ThinkingMode m) { EffectiveControls e; e.thinking_mode = m; return e; };
    EffectiveControls inclusive;
    inclusive.output_cap = 1000;
    inclusive.thinking_budget = 2000;
    // An output of 5000 is within the declared limit of 8000 and its range, so only this
    // observation of 4000 can stop it.
    const auto ceiling = counted(CapabilityObservation::Kind::OutputCeiling, 4000);

    const CheckCase cases[] = {
        {"facts that break the record rules", broken, {}, {}, false, false, "zero token limit"},
        {"an output cap of zero", limited, with_output(0), {}, false, false, "effective tokens exceed declared limit"},
        {"an output cap above the limit", limited, with_output(9000), {}, false, false,
         "effective tokens exceed declared limit"},
        {"an answer cap above its limit", limited, with_answer(3000), {}, false, false,
         "effective tokens exceed declared limit"},
        {"an output cap outside the range", limited, with_output(50), {}, false, false,
         "token control is outside declared range"},
        {"an output cap inside the range", limited, with_output(8000), {}, false, false, nullptr},
        {"an output cap on a fixed control", fixed_controls, with_output(8000), {}, false, false,
         "token control is not writable"},
        {"a budget on an unsupported control", fixed_controls, with_budget(10), {}, false, false,
         "token control is not writable"},
        {"an effort that is no identifier", open, with_effort("very high"), {}, false, false,
         "invalid effective native effort"},
        {"an effort on a fixed control", fixed_controls, with_effort("high"), {}, false, false,
         "effort field is not writable"},
        {"an undeclared effort", open, with_effort("max"), {}, false, false, "effort is not declared"},
        {"an undeclared context effort", open, with_context_effort("xhigh"), {}, false, false, "effort is not declared"},
        {"an effort on an unknown control", limited, with_effort("max"), {}, false, false, nullptr},
        {"a mode on a fixed control", fixed_controls, with_mode(mode(ThinkingMode::Kind::Adaptive)), {}, false, false,
         "thinking mode is not writable"},
        {"an undeclared mode", open, with_mode(mode(ThinkingMode::Kind::Adaptive)), {}, false, false,
         "thinking mode is not declared"},
        {"a budget above an inclusive output", open, inclusive, {}, false, false, "thinking budget exceeds inclusive output"},
        {"a refused effort", open, with_effort("high"), {refused_effort("high")}, false, false,
         "effective effort was refused in this scope"},
        {"a refused effort that was widened", open, with_effort("high"), {refused_effort("high")}, true, false, nullptr},
        {"an output above an observed ceiling", limited, with_output(5000), {ceiling}, false, false,
         "effective output exceeds observed ceiling"},
        {"an output ceiling checked after widening", limited, with_output(5000), {ceiling}, true, false,
         "effective output exceeds observed ceiling"},
        {"a lifted output passes the ceiling", limited, with_output(5000), {ceiling}, false, true, nullptr},
    };
    for (const auto& c : cases) {
        // The record contributes only observations. The facts to check are passed separately,
        // which is how a caller can supply widened ones.
        const auto snapshot = record_of({}, c.observations);
        RequestedControls wanted;
        auto checked = capability_tokens_check(snapshot, wanted, c.effective, c.facts, c.effort_widened, c.output_lifted);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message(), c.refusal) << c.name;
        } else {
            ASSERT_TRUE(checked) << c.name << ": " << checked.error().message();
            // The controls must come back as they went in: this step accepts or refuses and does
            // not adjust a count.
            EXPECT_EQ(checked->effective, c.effective) << c.name;
            // The result refers to the same record handle, so the observations it was checked
            // against stay available.
            EXPECT_EQ(checked->snapshot, snapshot) << c.name;
        }
    }
}

} // namespace
} // namespace quarnel::accounts
