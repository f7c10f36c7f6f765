/*
 * Turns a connection's recorded declarations and observations, with the context of one call, into
 * the controls to send and the notes and sources behind them. Ranked declarations fill the facts
 * first; independent declarations, constraints and the selected route's endpoint then narrow them
 * through the merge. Next the default effort is settled, the observations are applied, and the
 * effort and token steps run on what is left. The order matters, because each stage reads the
 * facts, default and notes that earlier stages left in one shared working value. A refusal ends
 * the call and drops that value.
 */
#include "accounts/capability/resolver/resolve.h"

#include <algorithm>

#include "ai/capability/rules.h"
#include "accounts/capability/resolver/effort.h"
#include "accounts/capability/resolver/fact_slots.h"
#include "accounts/capability/resolver/merge.h"
#include "accounts/capability/resolver/refusal.h"
#include "accounts/capability/resolver/tokens.h"

namespace quarnel::accounts {

namespace {

using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityObservation;
using ai::capability::TokenLimit;
using Tag = ResolutionNote::Tag;
using SourceKind = DeclarationSource::Kind;

constexpr const char* CONFLICTING_DEFAULTS = "conflicting native defaults for the same fact; refresh catalog";
constexpr const char* OPENROUTER = "openrouter";

bool declared(ControlState state) { return state == ControlState::Fixed || state == ControlState::Controllable; }
bool is_known(const DefaultWord& word) { return word.state == DefaultWord::State::Known; }
bool is_unknown(const DefaultWord& word) { return word.state == DefaultWord::State::Unknown; }

// The default effort a facts value declares, Unknown when its effort control is not declared.
DefaultWord declared_default(const NativeFacts& facts) {
    return declared(facts.efforts.state) ? facts.efforts.payload.default_effort : DefaultWord{};
}

// Native first, then feeds by id bytes (a prefix first), then the adapter.
bool ranks_before(const DeclarationSource& a, const DeclarationSource& b) {
    const auto rank = [](SourceKind kind) {
        switch (kind) {
        case SourceKind::Native: return 0;
        case SourceKind::Feed: return 1;
        case SourceKind::Adapter: return 2;
        case SourceKind::Independent: return 3;
        }
        return 3;
    };
    if (rank(a.kind) != rank(b.kind))
        return rank(a.kind) < rank(b.kind);
    // Two native or two adapter sources rank as equal, and the stable sort then keeps their order
    // in the record.
    return a.kind == SourceKind::Feed && a.feed_id < b.feed_id;
}

bool outside_source(SourceKind kind) { return kind == SourceKind::Feed || kind == SourceKind::Adapter; }

// The working state of one resolution.
struct Work {
    NativeFacts effective;
    // More than a report: only_outside reads these entries to decide whether a fact may be
    // replaced instead of narrowed.
    std::vector<FactProvenance> provenance;
    ResolutionNotes notes;
    // The effort that applies when none is sent. It is tracked apart from the effort control,
    // which takes it over in settle_default.
    DefaultWord native_default;
    // Set once an independent declaration or a constraint has given the default; defaults from the
    // catalog or an endpoint then no longer replace it.
    bool default_settled = false;

    // True when the fact has entries and every one came from a feed or the adapter.
    bool only_outside(FactKind kind) const {
        // A fact without entries answers false. When a constraint takes a fact over from a feed no
        // entry is left, so later descriptions narrow that fact and do not replace it.
        bool any = false;
        for (const auto& entry : provenance) {
            if (entry.kind != kind)
                continue;
            if (!outside_source(entry.source.kind))
                return false;
            any = true;
        }
        return any;
    }

    // Value and entries go together. Entries left behind would name sources for a fact that is no
    // longer held and would mislead only_outside.
    void forget(FactKind kind) {
        fact_clear(effective, kind);
        std::erase_if(provenance, [&](const FactProvenance& entry) { return entry.kind == kind; });
    }

    // Facts that only feeds or the adapter gave yield to a stronger description outright.
    void replace_weaker(const NativeFacts& incoming) {
        // The cast relies on the facts being numbered from 0 to FACT_COUNT - 1.
        for (int k = 0; k < FACT_COUNT; ++k) {
            const auto kind = static_cast<FactKind>(k);
            // Has to run before the merge. If a feed says 100000 input tokens and an independent
            // source says 200000, forgetting the first gives 200000, while merging the two would
            // keep 100000.
            if (fact_held(incoming, kind) && only_outside(kind))
                forget(kind);
        }
    }

    void note(Tag tag, FactKind kind, uint64_t first = 0, uint64_t second = 0) {
        notes.push_back({tag, kind, first, second, {}});
    }
};

// Two defaults agree when either is Unknown, or both are the same kind with the same word.
bool defaults_agree(const DefaultWord& a, const DefaultWord& b) { return is_unknown(a) || is_unknown(b) || a == b; }

// Each fact comes from the first declaration in rank order that holds it. Later ones fill gaps but
// never change a fact already taken.
void rank_declarations(Work& work, const CapabilityRecord& record, uint64_t observed_input) {
    std::vector<const CapabilityDeclaration*> ranked;
    for (const auto& declaration : record.declarations)
        if (declaration.source.kind != SourceKind::Independent)
            ranked.push_back(&declaration);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto* a, const auto* b) { return ranks_before(a->source, b->source); });

    for (const auto* declaration : ranked) {
        // A copy, because a limit may be cleared below and the record must stay as it is.
        NativeFacts facts = declaration->facts;
        // A declared limit below an input the provider already accepted is pessimistic: only
        // the provider's own catalog is trusted over the evidence.
        for (auto [limit, kind] : {std::pair{&facts.input_limit, FactKind::InputLimit},
                                   std::pair{&facts.context_window, FactKind::ContextWindow}}) {
            // With 150000 tokens once accepted, a limit of 128000 from a feed is dropped, the same
            // limit from a native source is kept with a note, and 200000 passes without one.
            if (limit->state != TokenLimit::State::Known || limit->value >= observed_input)
                continue;
            if (declaration->source.kind == SourceKind::Native) {
                work.note(Tag::LimitBelowObservedKept, kind, limit->value, observed_input);
            } else {
                // The note comes first, since clearing the limit loses the value it reports.
                work.note(Tag::LimitBelowObservedDropped, kind, limit->value, observed_input);
                *limit = {};
            }
        }
        for (int k = 0; k < FACT_COUNT; ++k) {
            const auto kind = static_cast<FactKind>(k);
            // A limit dropped above counts as not held, so a source further down the ranking can
            // still supply it.
            if (fact_held(work.effective, kind) || !fact_held(facts, kind))
                continue;
            fact_take(work.effective, facts, kind);
            work.provenance.push_back({record.scope, declaration->source, declaration->revision, kind});
        }
    }
}

Result<void> apply_independent(Work& work, const CapabilityRecord& record) {
    for (const auto& declaration : record.declarations) {
        if (declaration.source.kind != SourceKind::Independent)
            continue;
        const DefaultWord own_default = declared_default(declaration.facts);
        if (!is_unknown(own_default)) {
            // Each independent declaration with a default overrides the one before, so the last in
            // record order wins.
            work.native_default = own_default;
            work.default_settled = true;
        }
        work.replace_weaker(declaration.facts);
        // The merge appends one note for each fact it handled, so the notes from this index on
        // name exactly the facts this declaration touched.
        const size_t before = work.notes.size();
        if (auto ok = capability_facts_merge(work.effective, declaration.facts, work.notes); !ok)
            return ok;
        for (size_t i = before; i < work.notes.size(); ++i)
            if (work.notes[i].kind != FactKind::Route)
                work.provenance.push_back({record.scope, declaration.source, declaration.revision, work.notes[i].kind});
    }
    return {};
}

Result<void> apply_constraints(Work& work, const ResolveContext& context) {
    for (const auto& constraint : context.independent_constraints) {
        // Compared before the constraint's facts are used, so one for another connection cannot
        // narrow this one.
        if (!(constraint.scope == context.scope))
            return capability_refusal("independent constraint belongs to another connection");
        work.replace_weaker(constraint.facts);
        if (auto ok = capability_facts_merge(work.effective, constraint.facts, work.notes); !ok)
            return ok;
        const DefaultWord own_default = declared_default(constraint.facts);
        if (is_unknown(own_default))
            continue;
        // Only a settled default can conflict. After an independent medium, a constraint that says
        // high is refused; a medium that came from a ranked declaration is simply replaced.
        if (work.default_settled && !is_unknown(work.native_default)) {
            if (!(own_default == work.native_default))
                return capability_refusal(CONFLICTING_DEFAULTS);
            if (is_known(own_default) && !ai::capability::is_safe_id(own_default.value))
                return capability_refusal("invalid native default");
        }
        work.native_default = own_default;
        work.default_settled = true;
        work.note(Tag::DefaultFromConstraint, FactKind::Efforts);
    }
    return {};
}

Result<void> apply_route(Work& work, const ResolveContext& context) {
    // The caller must have made sure that a route is selected, as the optional is read without a
    // test.
    const auto& route = *context.selected_route;
    if (context.scope.provider != OPENROUTER)
        return capability_refusal("endpoint sidecars require an OpenRouter connection");
    const EndpointDeclaration* endpoint = nullptr;
    for (const auto& candidate : context.endpoint_sidecars) {
        // The scan goes on after a match, so that two sidecars with the same label are refused
        // instead of the first being picked.
        if (candidate.label != route.name)
            continue;
        if (endpoint)
            return capability_refusal("conflicting declarations for the selected route");
        endpoint = &candidate;
    }
    if (!endpoint)
        return capability_refusal("selected route is absent; refresh its catalog");

    // An endpoint can state its default in its effort facts, in its own field, or in both. The two
    // must agree, or one must be Unknown; the facts are preferred and the field fills in, so
    // Unknown facts and a field of high give high.
    const DefaultWord facts_default = declared_default(endpoint->facts);
    if (!defaults_agree(facts_default, endpoint->native_default))
        return capability_refusal(CONFLICTING_DEFAULTS);
    if (is_known(endpoint->native_default) && !ai::capability::is_safe_id(endpoint->native_default.value))
        return capability_refusal("invalid native default");
    const DefaultWord endpoint_default = is_unknown(facts_default) ? endpoint->native_default : facts_default;

    work.replace_weaker(endpoint->facts);
    if (auto ok = capability_facts_merge(work.effective, endpoint->facts, work.notes); !ok)
        return ok;
    // A default from the catalog does not count as settled, so the endpoint's more specific one
    // replaces it.
    if (!work.default_settled && !is_unknown(endpoint_default)) {
        work.native_default = endpoint_default;
        work.note(Tag::DefaultFromEndpoint, FactKind::Efforts);
    }
    work.note(Tag::EndpointRoute, FactKind::Route);
    return {};
}

Result<void> apply_evidence(Work& work, const ResolveContext& context, const CapabilityRecord& record) {
    const auto& evidence = context.evidence;
    // Without evidence a selected route cannot be confirmed and is refused; with no route the
    // facts stay unchanged.
    if (evidence.kind == CatalogEvidence::Kind::None) {
        if (context.selected_route)
            return capability_refusal("selected route has no catalog evidence; refresh catalog");
        return {};
    }
    // The evidence may match the revision of any native declaration, but its default is compared
    // with that of the first one only.
    const CapabilityDeclaration* first_native = nullptr;
    bool revision_found = false;
    for (const auto& declaration : record.declarations) {
        if (declaration.source.kind != SourceKind::Native)
            continue;
        if (!first_native)
            first_native = &declaration;
        if (declaration.revision == evidence.revision)
            revision_found = true;
    }
    if (!(evidence.scope == context.scope) || !revision_found)
        return capability_refusal("catalog details are stale or belong to another connection; refresh catalog");

    const DefaultWord native_declared = first_native ? declared_default(first_native->facts) : DefaultWord{};
    if (!defaults_agree(native_declared, evidence.native_default))
        return capability_refusal(CONFLICTING_DEFAULTS);
    if (is_known(evidence.native_default) && !ai::capability::is_safe_id(evidence.native_default.value))
        return capability_refusal("invalid native default");
    // Done before the route is applied, so that the endpoint's default can still take over.
    if (!work.default_settled && !is_unknown(evidence.native_default)) {
        work.native_default = evidence.native_default;
        work.note(Tag::DefaultFromCatalog, FactKind::Efforts);
    }
    if (evidence.kind != CatalogEvidence::Kind::WithoutRouteNotes)
        work.note(Tag::CatalogEvidence, FactKind::Route);
    if (context.selected_route)
        if (auto ok = apply_route(work, context); !ok)
            return ok;
    // Notes that there are endpoints besides the selected one. One sidecar gives the note only
    // when no route is selected; two give it either way.
    const size_t selected = context.selected_route ? 1 : 0;
    if (context.endpoint_sidecars.size() > selected)
        work.note(Tag::MoreEndpoints, FactKind::Route);
    return {};
}

// The native default becomes the effort control's default when the control declares it.
void settle_default(Work& work) {
    auto& efforts = work.effective.efforts;
    const DefaultWord& chosen = work.native_default;
    if (!declared(efforts.state)) {
        // There is no declared control to hold the default, so it stays in native_default and is
        // noted. An Unsupported control gets no note.
        if (efforts.state == ControlState::Unknown && is_known(chosen))
            work.note(Tag::DefaultNotDeclared, FactKind::Efforts);
        return;
    }
    // Overwrites whatever default the control declared, so that the control and native_default do
    // not disagree.
    if (!is_known(chosen)) {
        efforts.payload.default_effort = chosen;
        return;
    }
    const auto& names = efforts.payload.names;
    if (std::find(names.begin(), names.end(), chosen.value) != names.end()) {
        efforts.payload.default_effort = chosen;
    } else if (work.only_outside(FactKind::Efforts)) {
        // A list from feeds or the adapter that lacks the default gives way as a whole. With feed
        // names low and high and a default of medium, the effort fact goes back to Unknown.
        work.forget(FactKind::Efforts);
        work.note(Tag::DefaultNotDeclared, FactKind::Efforts);
    } else {
        // A list from a stronger source stands and loses only its default. native_default keeps
        // the word, so a request that leaves the effort to the provider is refused later by the
        // effort rules.
        efforts.payload.default_effort = {};
    }
}

} // namespace

Result<ResolvedCapabilities> capabilities_resolve(ResolveContext context, SharedCapabilityRecord snapshot,
                                                  RequestedControls requested) {
    // The caller keeps the record alive; this reference goes with the call on every path.
    const SharedCapabilityRecord held = std::move(snapshot);
    const CapabilityRecord& record = *held;

    if (auto ok = ai::capability::capability_identifier_validate(context.scope); !ok)
        return std::unexpected(ok.error());
    if (!(record.scope == context.scope))
        return capability_refusal("capabilities belong to another connection; refresh this connection");

    // Stays 0 when no accepted input was recorded; no limit is below 0, so none is then treated as
    // pessimistic.
    uint64_t observed_input = 0;
    for (const auto& seen : record.observations)
        if (seen.kind == CapabilityObservation::Kind::AcceptedInput)
            observed_input = std::max(observed_input, seen.count);

    Work work;
    rank_declarations(work, record, observed_input);
    // Read after the ranking, when the effort fact has its source. It is not marked as settled, so
    // every later stage may replace it.
    work.native_default = declared_default(work.effective);

    if (auto ok = apply_independent(work, record); !ok)
        return std::unexpected(ok.error());
    // The ranking can combine facts from several declarations, and without an independent
    // declaration no merge has checked them together yet.
    if (auto ok = ai::capability::capability_native_validate(work.effective); !ok)
        return std::unexpected(ok.error());
    if (auto ok = apply_constraints(work, context); !ok)
        return std::unexpected(ok.error());
    if (auto ok = apply_evidence(work, context, record); !ok)
        return std::unexpected(ok.error());
    // Must wait until every stage that can change the default has run, and comes before the names
    // are read below, because it may withdraw the effort fact.
    settle_default(work);

    std::vector<std::string> refused;
    for (const auto& seen : record.observations) {
        switch (seen.kind) {
        case CapabilityObservation::Kind::RefusedEffort:
            // A word refused twice is listed once, but each observation leaves its own note.
            if (std::find(refused.begin(), refused.end(), seen.word) == refused.end())
                refused.push_back(seen.word);
            work.notes.push_back({Tag::RefusedEffort, FactKind::Efforts, 0, 0, seen.word});
            break;
        case CapabilityObservation::Kind::OutputCeiling: {
            auto& limit = work.effective.output_limit;
            const bool had = limit.state == TokenLimit::State::Known;
            // Only ever lowers a known limit: 8000 with a ceiling of 4096 gives 4096, and with
            // 16000 it stays 8000. A limit that is not known takes the ceiling itself, and several
            // ceilings end at the smallest.
            limit = {TokenLimit::State::Known, had ? std::min(limit.value, seen.count) : seen.count};
            work.note(Tag::OutputCeilingApplied, FactKind::OutputLimit, seen.count);
            break;
        }
        case CapabilityObservation::Kind::AcceptedInput:
        case CapabilityObservation::Kind::RefusedVerbosity:
            break;
        }
    }

    std::optional<std::vector<std::string>> remaining;
    // No list at all means that the effort is not controllable; an empty list means that every
    // declared name was refused. The second case ends the call unless thinking is off.
    if (work.effective.efforts.state == ControlState::Controllable) {
        remaining.emplace();
        for (const auto& name : work.effective.efforts.payload.names)
            if (std::find(refused.begin(), refused.end(), name) == refused.end())
                remaining->push_back(name);
        const auto& thinking = requested.thinking;
        if (remaining->empty() && !thinking.is_off())
            return capability_refusal(
                "all native efforts were refused on this connection; choose another model or connection");
    }

    // The hint is noted and handed on in the result, but the resolved window does not change.
    if (context.context_window_hint.applies && context.context_window_hint.tokens != 0)
        work.note(Tag::ContextWindowHint, FactKind::ContextWindow);

    auto effective = capability_effort_resolve(context, work.effective, requested, work.native_default, work.notes);
    if (!effective)
        return std::unexpected(effective.error());

    const auto widened =
        capability_facts_widen(context.allow_extended_effort, context.lift_output_cap, work.effective, *effective);
    const bool effort_widened = widened && widened->effort_widened;
    const bool output_lifted = widened && widened->output_lifted;
    // An allowed extended effort skips this check, so an earlier refusal of max does not stop it
    // from being sent again.
    if (!effort_widened)
        if (auto ok = capability_refusal_check(*effective, work.native_default, refused, requested.thinking); !ok)
            return std::unexpected(ok.error());

    // Gets the widened facts when there are any; the declared ones would hold an extended effort
    // or a lifted output to the narrower description.
    auto final_controls = capability_tokens_check(held, requested, *effective, widened ? widened->facts : work.effective,
                                                  effort_widened, output_lifted);
    if (!final_controls)
        return std::unexpected(final_controls.error());

    ResolvedCapabilities result;
    result.controls = std::move(*final_controls);
    result.context_window_known = work.effective.context_window.state == TokenLimit::State::Known;
    // The 0 is a filler for an unknown window; context_window_known tells the two apart.
    result.context_window = result.context_window_known ? work.effective.context_window.value : 0;
    result.context_window_hint = context.context_window_hint;
    result.carried = context.carried;
    result.observed_input = observed_input;
    // Moved out only after the window was read from it. These are the facts before widening, so an
    // extended effort or lifted output does not show up as declared.
    result.facts = std::move(work.effective);
    result.refused_efforts = std::move(refused);
    result.provenance = std::move(work.provenance);
    result.notes = std::move(work.notes);
    result.remaining_efforts = std::move(remaining);
    result.route = context.selected_route;
    result.native_default = std::move(work.native_default);
    return result;
}

} // namespace quarnel::accounts
