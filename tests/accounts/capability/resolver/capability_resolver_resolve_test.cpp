/*
 * Runs capabilities_resolve on records built from declarations and observations, and compares the
 * controls to send, the resolved facts, their provenance, the notes and the exact refusals. Most
 * tests start from the same reasoning facts and alter the one that matters. A table covers the
 * choice of effort and thinking mode; the tests after it cover scope, the ranking of sources,
 * observed limits and refusals, widening, constraints and routes. Where several checks guard one
 * request, a test repairs one input at a time, so the next refusal shows which check follows.
 */
#include <gtest/gtest.h>

#include "accounts/capability/resolver/effort.h"
#include "accounts/capability/resolver/resolve.h"
#include "tests/accounts/capability_resolver_fixture.h"

namespace quarnel::accounts {
namespace {

using namespace resolver_test;
using Tag = ResolutionNote::Tag;

// The revision given here comes back in the provenance of the facts this declaration supplies, and
// catalog evidence has to match it.
CapabilityDeclaration resolve_declared(DeclarationSource source, uint64_t revision, NativeFacts facts) {
    return {std::move(source), revision, std::move(facts)};
}

// A connection with native efforts, thinking modes, a word for Off and an output control. The
// off word is sent as a native effort, so the connection declares it among its efforts.
NativeFacts reasoning_facts() {
    NativeFacts facts;
    facts.output_limit = known_limit(64000);
    facts.output_control = controllable(1, 64000);
    // The default "medium" matters beyond this helper: later tests refuse it by observation or
    // exclude it by constraint to see what happens to a request that names no effort.
    facts.efforts = efforts(ControlState::Controllable, {"none", "low", "medium", "high"}, default_word("medium"));
    facts.thinking_modes = {ControlState::Controllable,
                            {mode(ThinkingMode::Kind::Enabled), mode(ThinkingMode::Kind::Native, "deep")}};
    facts.off_value = off(OffValue::State::Word, "none");
    facts.budget_control = controllable(0, 32000);
    return facts;
}

// With a null refusal, an empty effort and mode mean that resolution succeeds and neither field is
// sent. That is a different outcome from a refusal, so the loop looks at refusal first.
struct EffortCase {
    const char* name;
    NativeFacts facts;
    RequestedControls wanted;
    bool allow_extended;
    // Expected: sent effort and mode, or the refusal.
    std::optional<std::string> effort;
    std::optional<ThinkingMode> mode;
    const char* refusal;
};

TEST(CapabilityResolve, EffortAndThinkingChoices) {
    const NativeFacts facts = reasoning_facts();
    NativeFacts off_unknown = facts;
    // Resets the fact to unknown. Unknown and Unsupported both refuse Off, but with different
    // advice: the first suggests refreshing capabilities, the second another model.
    off_unknown.off_value = {};
    NativeFacts off_unsupported = facts;
    off_unsupported.off_value = off(OffValue::State::Unsupported);
    NativeFacts off_disabled = facts;
    off_disabled.off_value = off(OffValue::State::DisabledMode);
    // Declares the Disabled mode among the thinking modes as well, in the same way that the off
    // word is listed among the efforts.
    off_disabled.thinking_modes.payload.push_back(mode(ThinkingMode::Kind::Disabled));
    NativeFacts off_omit = facts;
    off_omit.off_value = off(OffValue::State::Omit);
    NativeFacts fixed_modes = facts;
    // Two modes under a fixed control leave open which one the connection uses, so a request for
    // Enabled is refused. The single-mode variant below accepts the same request and sends
    // nothing, because the connection already behaves that way.
    fixed_modes.thinking_modes = {ControlState::Fixed, {mode(ThinkingMode::Kind::Enabled), mode(ThinkingMode::Kind::Adaptive)}};
    NativeFacts one_fixed_mode = facts;
    one_fixed_mode.thinking_modes = {ControlState::Fixed, {mode(ThinkingMode::Kind::Enabled)}};
    NativeFacts no_effort = facts;
    no_effort.efforts = {ControlState::Unsupported, {}};
    NativeFacts fixed_effort = facts;
    // A request for "high" matches the fixed default and succeeds without a field being sent;
    // "low" would need a change the connection does not allow and is refused.
    fixed_effort.efforts = efforts(ControlState::Fixed, {"high"}, default_word("high"));
    NativeFacts no_modes = facts;
    no_modes.thinking_modes = {ControlState::Unsupported, {}};
    NativeFacts unknown_controls = facts;
    // Unknown controls drop the wanted effort and mode and still succeed, whereas Unsupported ones
    // refuse them.
    unknown_controls.efforts = {};
    unknown_controls.thinking_modes = {};

    RequestedControls off_with_effort = off_request();
    off_with_effort.native_effort = "low";
    RequestedControls off_with_budget = off_request();
    off_with_budget.thinking_budget = 5000;
    RequestedControls off_with_zero_budget = off_request();
    // A budget of zero agrees with Off, so the off word "none" is still sent. The 5000 above
    // contradicts Off and is refused.
    off_with_zero_budget.thinking_budget = 0;
    RequestedControls disabled_mode = mode_request(mode(ThinkingMode::Kind::Disabled));
    // Off is not requested here, yet "none" is the connection's off word. Asking for 5000 thinking
    // tokens beside it is therefore a conflict, reported with a different message from an explicit
    // Off.
    RequestedControls off_word_with_budget = effort_request("none");
    off_word_with_budget.thinking_budget = 5000;
    RequestedControls off_word_with_mode = mode_request(mode(ThinkingMode::Kind::Enabled));
    // The same contradiction through the mode: "none" turns thinking off while Enabled turns it
    // on. The word alone, without mode or budget, passes as an ordinary declared effort.
    off_word_with_mode.native_effort = "none";
    RequestedControls mode_and_effort = mode_request(mode(ThinkingMode::Kind::Enabled));
    mode_and_effort.native_effort = "high";
    const ThinkingMode disabled = mode(ThinkingMode::Kind::Disabled);
    const ThinkingMode enabled = mode(ThinkingMode::Kind::Enabled);

    // Refusals depend on the connection as well as on the request. "max" is missing from the
    // declared names and is refused unless extended efforts are allowed, while "very high" is
    // rejected for its form, as is an empty native mode name.
    const EffortCase cases[] = {
        {"Default sends nothing", facts, {}, false, {}, {}, nullptr},
        {"a declared effort is sent", facts, effort_request("high"), false, "high", {}, nullptr},
        {"an undeclared effort", facts, effort_request("max"), false, {}, {},
         "native effort is not available; choose a declared effort"},
        {"an extended effort allowed", facts, effort_request("max"), true, "max", {}, nullptr},
        {"an effort that is no identifier", facts, effort_request("very high"), false, {}, {},
         "invalid requested native effort"},
        {"effort on a connection without efforts", no_effort, effort_request("high"), false, {}, {},
         "effort is unsupported; choose Default or another model"},
        {"a fixed effort asked for its default", fixed_effort, effort_request("high"), false, {}, {}, nullptr},
        {"a fixed effort asked for another", fixed_effort, effort_request("low"), false, {}, {},
         "effort is not controllable; choose its fixed default"},
        {"unknown controls drop the wanted ones", unknown_controls, mode_and_effort, false, {}, {}, nullptr},
        {"Off sends the off word", facts, off_request(), false, "none", {}, nullptr},
        {"Off with the disabled mode form", off_disabled, off_request(), false, {}, disabled, nullptr},
        {"Off by omission", off_omit, off_request(), false, {}, {}, nullptr},
        {"the Disabled mode means Off", off_disabled, disabled_mode, false, {}, disabled, nullptr},
        {"Off with a zero budget", facts, off_with_zero_budget, false, "none", {}, nullptr},
        {"Off with an effort", facts, off_with_effort, false, {}, {},
         "Off conflicts with explicit effort or thinking budget; clear one of these choices"},
        {"Off with a budget", facts, off_with_budget, false, {}, {},
         "Off conflicts with explicit effort or thinking budget; clear one of these choices"},
        {"Off not established", off_unknown, off_request(), false, {}, {},
         "Off is not established for this connection; choose Default or refresh capabilities"},
        {"Off not possible", off_unsupported, off_request(), false, {}, {},
         "this connection cannot disable thinking; choose Default or another model"},
        {"the off word under an enabled mode", facts, off_word_with_mode, false, {}, {},
         "native Off effort conflicts with enabled thinking; clear one of these choices"},
        {"the off word with a budget", facts, off_word_with_budget, false, {}, {},
         "native Off effort conflicts with enabled thinking; clear one of these choices"},
        {"the off word alone is judged as an effort", facts, effort_request("none"), false, "none", {}, nullptr},
        {"a declared mode is sent", facts, mode_request(enabled), false, {}, enabled, nullptr},
        {"a declared native mode is sent", facts, mode_request(mode(ThinkingMode::Kind::Native, "deep")), false, {},
         mode(ThinkingMode::Kind::Native, "deep"), nullptr},
        {"an undeclared mode", facts, mode_request(mode(ThinkingMode::Kind::Adaptive)), false, {}, {},
         "requested mode is unavailable; choose a declared mode"},
        {"a native mode that is no identifier", facts, mode_request(mode(ThinkingMode::Kind::Native, "")), false, {}, {},
         "invalid requested native thinking mode"},
        {"a fixed control with two modes", fixed_modes, mode_request(enabled), false, {}, {},
         "requested control is fixed; choose Default"},
        {"a fixed control with the one mode", one_fixed_mode, mode_request(enabled), false, {}, {}, nullptr},
        {"modes on a connection without them", no_modes, mode_request(enabled), false, {}, {},
         "requested control is unsupported; choose Default"},
    };
    for (const auto& c : cases) {
        // A new context for every row keeps the extended-effort permission of one row from
        // reaching the next.
        auto context = context_of();
        context.allow_extended_effort = c.allow_extended;
        // The record holds a single native declaration, so neither ranking nor merging of sources
        // affects the outcome.
        auto resolved = capabilities_resolve(context, record_of({resolve_declared(native_source(), 1, c.facts)}), c.wanted);
        if (c.refusal) {
            ASSERT_FALSE(resolved) << c.name;
            EXPECT_EQ(resolved.error().message(), c.refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message();
        const auto& sent = resolved->controls.effective;
        EXPECT_EQ(sent.native_effort, c.effort) << c.name;
        EXPECT_EQ(sent.thinking_mode, c.mode) << c.name;
        // The request is kept as it was asked, even when nothing of it is sent. For the fixed
        // effort the requested value stays "high" while the effective effort is empty.
        EXPECT_EQ(resolved->controls.requested, c.wanted) << c.name;
    }
}

// Scope comes before the requested controls, and the validity of the context's own identifiers
// comes before the comparison of scopes.
TEST(CapabilityResolve, AnotherScopeIsRefusedFirst) {
    auto other = resolve_scope("anthropic", "claude-y");
    // Invalid controls too: the scope check comes first.
    auto resolved = capabilities_resolve(context_of(), record_of({}, {}, other), effort_request("bad effort"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "capabilities belong to another connection; refresh this connection");

    // The record still has the default scope, so the two scopes differ here too. The identifier
    // message is expected all the same.
    auto bad = capabilities_resolve(context_of(resolve_scope("bad provider")), record_of({}), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid provider or model identifier");
}

// An empty record is not an error: facts and effective controls stay at their defaults and there
// is no provenance to report.
TEST(CapabilityResolve, NoDeclarationsGiveARequestWithoutOptionalControls) {
    const auto snapshot = record_of({});
    auto resolved = capabilities_resolve(context_of(), snapshot, {});
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->facts, NativeFacts{});
    EXPECT_EQ(resolved->controls.effective, EffectiveControls{});
    EXPECT_TRUE(resolved->provenance.empty());
    // Compares the shared handles, so the result must refer to the caller's record and not to an
    // equal copy.
    EXPECT_EQ(resolved->controls.snapshot, snapshot);
    EXPECT_EQ(snapshot.use_count(), 2); // the caller's and the result's, none kept by the resolver
}

TEST(CapabilityResolve, DeclarationsRankNativeThenFeedsThenAdapter) {
    // Each source declares its own number, which makes the winner recognisable from the resolved
    // limit alone.
    const auto out = [](uint64_t n) { NativeFacts f; f.output_limit = known_limit(n); return f; };
    NativeFacts adapter = out(1000);
    // Only the adapter declares a context window. Ranking works fact by fact, so the weakest
    // source still supplies what the stronger ones leave out.
    adapter.context_window = known_limit(50000);
    const auto record = record_of({resolve_declared(adapter_source(), 1, adapter), resolve_declared(feed_source("abc"), 2, out(3000)),
                                   resolve_declared(feed_source("ab"), 3, out(2000)), resolve_declared(native_source(), 4, out(4000))});
    auto resolved = capabilities_resolve(context_of(), record, {});
    ASSERT_TRUE(resolved) << resolved.error().message();
    // The native 4000 stands although the other sources declare 1000, 2000 and 3000: a stronger
    // source replaces weaker ones and is not intersected with them.
    EXPECT_EQ(resolved->facts.output_limit, known_limit(4000));
    // Provenance has one entry per resolved fact, with the source and revision that supplied it,
    // and the output limit is listed before the context window.
    EXPECT_EQ(resolved->provenance, (std::vector<FactProvenance>{{record->scope, native_source(), 4, FactKind::OutputLimit},
                                                                 {record->scope, adapter_source(), 1, FactKind::ContextWindow}}));
    EXPECT_TRUE(resolved->context_window_known);
    EXPECT_EQ(resolved->context_window, 50000u);

    // Without the native declaration the feeds outrank the adapter, whose 1000 does not reduce the
    // result. Of the two feeds, "ab" supplies the limit and is the one named in the provenance.
    const auto feeds = record_of({resolve_declared(adapter_source(), 1, out(1000)), resolve_declared(feed_source("abc"), 2, out(3000)),
                                  resolve_declared(feed_source("ab"), 3, out(2000))});
    resolved = capabilities_resolve(context_of(), feeds, {});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->facts.output_limit, known_limit(2000));
    EXPECT_EQ(resolved->provenance.front().source, feed_source("ab"));
}

// What an independent declaration does depends on what it meets: it pushes the adapter's value
// aside, but joins a native one by intersection.
TEST(CapabilityResolve, IndependentDeclarationReplacesWeakSourcesAndIntersectsNative) {
    const auto out = [](uint64_t n) { NativeFacts f; f.output_limit = known_limit(n); return f; };
    // Against the adapter the independent limit stands alone, even when larger.
    auto resolved = capabilities_resolve(
        context_of(), record_of({resolve_declared(adapter_source(), 1, out(1000)), resolve_declared(independent_source(), 2, out(8000))}), {});
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->facts.output_limit, known_limit(8000));
    // A single entry is expected, so the replaced adapter declaration leaves no trace.
    EXPECT_EQ(resolved->provenance,
              (std::vector<FactProvenance>{{resolve_scope(), independent_source(), 2, FactKind::OutputLimit}}));

    // Against the native catalog the two are intersected.
    resolved = capabilities_resolve(
        context_of(), record_of({resolve_declared(native_source(), 1, out(4000)), resolve_declared(independent_source(), 2, out(8000))}), {});
    ASSERT_TRUE(resolved);
    // The smaller of 4000 and 8000 remains. With replacement, as against the adapter, it would
    // have been 8000.
    EXPECT_EQ(resolved->facts.output_limit, known_limit(4000));
}

// An accepted input of 150000 tokens contradicts a declared window of 100000. A feed's limit gives
// way to the observation, while a native limit stays in force and the contradiction is only noted.
TEST(CapabilityResolve, LimitsBelowAnAcceptedInputYieldUnlessNative) {
    NativeFacts small;
    small.context_window = known_limit(100000);
    const auto accepted = counted(CapabilityObservation::Kind::AcceptedInput, 150000);
    auto resolved = capabilities_resolve(context_of(), record_of({resolve_declared(feed_source("f"), 1, small)}, {accepted}), {});
    ASSERT_TRUE(resolved) << resolved.error().message();
    // The dropped limit becomes unknown; it is not raised to the observed 150000, which is
    // reported separately in observed_input.
    EXPECT_EQ(resolved->facts.context_window, TokenLimit{});
    EXPECT_EQ(resolved->observed_input, 150000u);
    // The note gives the declared count first and the observed count second.
    EXPECT_EQ(resolved->notes.front(), (ResolutionNote{Tag::LimitBelowObservedDropped, FactKind::ContextWindow, 100000, 150000, {}}));

    resolved = capabilities_resolve(context_of(), record_of({resolve_declared(native_source(), 1, small)}, {accepted}), {});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->facts.context_window, known_limit(100000));
    EXPECT_EQ(resolved->notes.front().tag, Tag::LimitBelowObservedKept);
}

TEST(CapabilityResolve, RefusedEffortsNarrowTheChoice) {
    NativeFacts facts = reasoning_facts();
    // This list has neither "none" nor a default, and Off is expressed by omission. Off therefore
    // depends on no effort, which lets it succeed below even though both efforts are refused.
    facts.efforts = efforts(ControlState::Controllable, {"low", "high"});
    facts.off_value = off(OffValue::State::Omit);
    const std::vector all_refused{refused_effort("low"), refused_effort("high")};
    const auto record = record_of({resolve_declared(native_source(), 1, facts)}, all_refused);

    // Default names no effort, yet it is refused as well once no declared effort is left to use.
    auto resolved = capabilities_resolve(context_of(), record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(),
              "all native efforts were refused on this connection; choose another model or connection");

    resolved = capabilities_resolve(context_of(), record, off_request());
    ASSERT_TRUE(resolved) << resolved.error().message();
    // Refused efforts are still reported when the request succeeds, so a caller can show what is
    // unavailable.
    EXPECT_EQ(resolved->refused_efforts, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(resolved->remaining_efforts, std::vector<std::string>{});

    // With only "high" refused, the same connection remains usable: "high" is turned down by name,
    // and "low" passes and is the one effort remaining.
    const auto one = record_of({resolve_declared(native_source(), 1, facts)}, {refused_effort("high")});
    resolved = capabilities_resolve(context_of(), one, effort_request("high"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "requested effort was refused on this connection; choose another native effort");
    resolved = capabilities_resolve(context_of(), one, effort_request("low"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->remaining_efforts, std::vector<std::string>{"low"});
}

// A request without an effort leaves the choice to the provider, whose default "medium" was
// refused here. Naming "low" avoids that default, and so does Off, which sends "none".
TEST(CapabilityResolve, RefusedProviderDefaultNeedsAnExplicitEffort) {
    NativeFacts facts = reasoning_facts(); // default medium
    const auto record = record_of({resolve_declared(native_source(), 1, facts)}, {refused_effort("medium")});
    auto resolved = capabilities_resolve(context_of(), record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "provider default effort was refused; explicitly choose another native effort");
    EXPECT_TRUE(capabilities_resolve(context_of(), record, off_request()));
    EXPECT_TRUE(capabilities_resolve(context_of(), record, effort_request("low")));
}

// The observed ceiling of 16000 replaces the declared limit of 64000. The requested 32000 would
// fit the declaration but is lowered to 16000, without a refusal.
TEST(CapabilityResolve, ObservedOutputCeilingLowersTheLimit) {
    NativeFacts facts = reasoning_facts();
    const auto record = record_of({resolve_declared(native_source(), 1, facts)},
                                  {counted(CapabilityObservation::Kind::OutputCeiling, 16000)});
    RequestedControls wanted;
    wanted.output_cap = 32000;
    auto resolved = capabilities_resolve(context_of(), record, wanted);
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->facts.output_limit, known_limit(16000));
    EXPECT_EQ(resolved->controls.effective.output_cap, 16000u);
}

TEST(CapabilityResolve, ExtendedEffortIsWidenedPastTheFinalCheck) {
    // "max" is both undeclared and recorded as refused. Either would stop an ordinary request;
    // with extended efforts allowed it is sent anyway.
    const auto record = record_of({resolve_declared(native_source(), 1, reasoning_facts())}, {refused_effort("max")});
    auto context = context_of();
    context.allow_extended_effort = true;
    auto resolved = capabilities_resolve(context, record, effort_request("max"));
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->controls.effective.native_effort, "max");
    // The result keeps the unwidened facts.
    EXPECT_EQ(resolved->facts.efforts.payload.names, (std::vector<std::string>{"none", "low", "medium", "high"}));

    // Here the widening step is called directly. The first flag concerns the effort, the second
    // the output, and only the effort is asked for, so "max" joins the names while the output
    // stays as declared.
    const auto widened = capability_facts_widen(true, false, reasoning_facts(), resolved->controls.effective);
    ASSERT_TRUE(widened);
    EXPECT_TRUE(widened->effort_widened);
    EXPECT_FALSE(widened->output_lifted);
    EXPECT_EQ(widened->facts.efforts.payload.names, (std::vector<std::string>{"none", "low", "medium", "high", "max"}));
    // With neither flag set there is nothing to widen and the result is empty, even though the
    // effective effort "max" is not in the declared names.
    EXPECT_FALSE(capability_facts_widen(false, false, reasoning_facts(), resolved->controls.effective));
    // Lifting needs no effective controls. It has to open two facts, because the output limit and
    // the maximum of the output control would each hold the cap down: the limit becomes unknown
    // and the maximum the largest 64-bit value.
    const auto lifted = capability_facts_widen(false, true, reasoning_facts(), {});
    ASSERT_TRUE(lifted);
    EXPECT_EQ(lifted->facts.output_limit, TokenLimit{});
    EXPECT_EQ(lifted->facts.output_control.payload.maximum, std::numeric_limits<uint64_t>::max());
}

TEST(CapabilityResolve, ConstraintsAndDefaults) {
    NativeFacts feed = reasoning_facts(); // default medium
    IndependentConstraint constraint{resolve_scope(), {}};
    // Intersected with "none", "low", "medium" and "high", this leaves "low" and "high", so the
    // default "medium" is no longer allowed.
    constraint.facts.efforts = efforts(ControlState::Controllable, {"low", "high"});

    // The feed's default is no longer among the names the constraint leaves.
    auto context = context_of();
    context.independent_constraints = {constraint};
    auto resolved = capabilities_resolve(context, record_of({resolve_declared(native_source(), 1, feed)}), {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(),
              "native default is excluded by applicable constraints; select a compatible route");
    // Only when no native effort is asked for.
    EXPECT_TRUE(capabilities_resolve(context, record_of({resolve_declared(native_source(), 1, feed)}), effort_request("low")));

    // A constraint has its own scope, and one from another connection is an error, not something
    // to skip. This holds even for a record without declarations.
    context.independent_constraints[0].scope = resolve_scope("anthropic", "other");
    resolved = capabilities_resolve(context, record_of({}), {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "independent constraint belongs to another connection");
}

// The context is repaired step by step. Evidence must exist, match the revision and agree on the
// default before the selected route is looked up among the endpoints.
TEST(CapabilityResolve, CatalogEvidenceAndRoutes) {
    const auto record = record_of({resolve_declared(native_source(), 7, reasoning_facts())}, {}, resolve_scope("openrouter", "m"));
    auto context = context_of(resolve_scope("openrouter", "m"));
    context.selected_route = SelectedRoute{"fast", 1};

    auto resolved = capabilities_resolve(context, record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "selected route has no catalog evidence; refresh catalog");

    // The evidence belongs to the right connection but has revision 6, while the declaration has
    // 7, so it counts as stale.
    context.evidence = {CatalogEvidence::Kind::Catalog, resolve_scope("openrouter", "m"), 6, {}};
    resolved = capabilities_resolve(context, record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "catalog details are stale or belong to another connection; refresh catalog");

    context.evidence.revision = 7;
    // With the revision corrected, the evidence names "high" where the declaration says "medium".
    // Neither takes precedence; the disagreement is refused.
    context.evidence.native_default = default_word("high");
    resolved = capabilities_resolve(context, record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "conflicting native defaults for the same fact; refresh catalog");

    // Both defaults now agree, and the next refusal comes from the route "fast", for which no
    // endpoint has been supplied.
    context.evidence.native_default = default_word("medium");
    resolved = capabilities_resolve(context, record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "selected route is absent; refresh its catalog");

    NativeFacts endpoint_facts;
    endpoint_facts.output_limit = known_limit(8000);
    // Only the selected endpoint's facts apply, bringing the limit from 64000 down to 8000. The
    // unselected "slow" contributes nothing but the MoreEndpoints note.
    context.endpoint_sidecars = {{"fast", endpoint_facts, {}}, {"slow", {}, {}}};
    resolved = capabilities_resolve(context, record, {});
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->facts.output_limit, known_limit(8000));
    EXPECT_EQ(resolved->route, (SelectedRoute{"fast", 1}));
    std::vector<Tag> route_notes;
    // Other facts leave notes in the same list, so only those about the route are kept before
    // their order is compared.
    for (const auto& n : resolved->notes)
        if (n.kind == FactKind::Route)
            route_notes.push_back(n.tag);
    EXPECT_EQ(route_notes, (std::vector<Tag>{Tag::CatalogEvidence, Tag::EndpointRoute, Tag::MoreEndpoints}));

    // A second "fast" is refused although it declares no facts of its own: a route name must be
    // unique among the endpoints.
    context.endpoint_sidecars.push_back({"fast", {}, {}});
    resolved = capabilities_resolve(context, record, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "conflicting declarations for the selected route");

    // A route on any other provider is refused even when the endpoint exists.
    const auto elsewhere = record_of({resolve_declared(native_source(), 7, reasoning_facts())});
    auto other = context;
    other.scope = resolve_scope();
    // Evidence and context move to the new connection together, since a mismatch between them
    // would be refused as stale evidence first. The endpoint list is also cut back to one "fast",
    // which leaves the provider as the only obstacle.
    other.evidence.scope = resolve_scope();
    other.endpoint_sidecars = {{"fast", {}, {}}};
    resolved = capabilities_resolve(other, elsewhere, {});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "endpoint sidecars require an OpenRouter connection");
}

} // namespace
} // namespace quarnel::accounts
