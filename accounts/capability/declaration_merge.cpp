// accounts/capability/declaration_merge.cpp: catalog declaration merge and layering.
#include "accounts/capability/declaration_merge.h"

#include "ai/capability/rules.h"

namespace quarnel::accounts {
namespace {

using ai::capability::BudgetRange;
using ai::capability::ContinuationLimit;
using ai::capability::ControlRange;
using ai::capability::ControlState;
using ai::capability::FactValue;
using ai::capability::OffValue;
using ai::capability::ThinkingMode;
using ai::capability::capability_identifier_validate;
using ai::capability::capability_native_validate;

std::unexpected<Error> conflict()
{
    return std::unexpected(Error::invalid(std::string(CATALOG_DECLARATIONS_CONFLICT)));
}

// Tells whether a control's payload means anything: only Fixed and Controllable carry one that the
// comparisons below look at.
bool merge_declared(ControlState state)
{
    return state == ControlState::Fixed || state == ControlState::Controllable;
}

// Values count only when both sides are Known, so leftovers in an Unknown fact never make a
// difference. Two Known limits of 8000 agree; Known 8000 and Unknown do not, which is why the
// merge steps deal with Unknown before they call this.
template <class T>
bool fact_agrees(const FactValue<T>& a, const FactValue<T>& b)
{
    return a.state == b.state && (a.state != FactValue<T>::State::Known || a.value == b.value);
}

// A continuation limit holds two facts of its own, so they are compared as facts and not as raw
// values.
bool continuation_agrees(const FactValue<ContinuationLimit>& a, const FactValue<ContinuationLimit>& b)
{
    if (a.state != b.state)
        return false;
    if (a.state != FactValue<ContinuationLimit>::State::Known)
        return true;
    // Both parts must match in state as well: rounds 5 with tokens Unknown disagrees with rounds 5
    // and tokens 1000. native_facts_fill_unknown is more lenient and would fill the tokens.
    return fact_agrees(a.value.rounds, b.value.rounds) && fact_agrees(a.value.tokens, b.value.tokens);
}

bool range_agrees(const ControlRange& a, const ControlRange& b)
{
    return a.state == b.state && (!merge_declared(a.state) || a.payload == b.payload);
}

bool thinking_agrees(const Control<std::vector<ThinkingMode>>& a, const Control<std::vector<ThinkingMode>>& b)
{
    return a.state == b.state && (!merge_declared(a.state) || a.payload == b.payload);
}

// The word matters only in the Word state; in the other states equal states are enough.
bool off_agrees(const OffValue& a, const OffValue& b)
{
    return a.state == b.state && (a.state != OffValue::State::Word || a.word == b.word);
}

// The payload is itself a word that may be Unknown, so it is compared as a fact, unlike the plain
// payload comparison of ranges and thinking modes.
bool verbosity_agrees(const Control<DefaultWord>& a, const Control<DefaultWord>& b)
{
    return a.state == b.state && (!merge_declared(a.state) || fact_agrees(a.payload, b.payload));
}

// A stated document fact fills an Unknown result fact, or must agree with a stated one.
template <class T>
Result<void> merge_fact(FactValue<T>& merged, const FactValue<T>& document)
{
    if (document.state == FactValue<T>::State::Unknown)
        return {};
    if (merged.state == FactValue<T>::State::Unknown) {
        merged = document;
        return {};
    }
    if (!fact_agrees(merged, document))
        return conflict();
    return {};
}

// Unsupported counts as a statement here, not as a gap: a document that says Unsupported conflicts
// with one that says Controllable. The caller passes the comparison that suits the payload.
template <class T, class Agrees>
Result<void> merge_control(Control<T>& merged, const Control<T>& document, Agrees agrees)
{
    if (document.state == ControlState::Unknown)
        return {};
    if (merged.state == ControlState::Unknown) {
        merged = document;
        return {};
    }
    if (!agrees(merged, document))
        return conflict();
    return {};
}

// Unknown yields; two stated defaults must be the same variant and, when known, the same word.
Result<void> merge_default(DefaultWord& merged, const DefaultWord& document)
{
    if (document.state == DefaultWord::State::Unknown)
        return {};
    if (merged.state == DefaultWord::State::Unknown) {
        merged = document;
        return {};
    }
    if (!fact_agrees(merged, document))
        return conflict();
    return {};
}

// Stops at the first conflict and may leave merged half changed, so callers must drop it on an
// error, as catalog_declarations_merge does with its local value. A new field of NativeFacts needs
// a step here and in native_facts_fill_unknown, or it would be lost in the merge.
Result<void> merge_document(NativeFacts& merged, const NativeFacts& document)
{
    QUARNEL_TRY(merge_fact(merged.input_limit, document.input_limit));
    QUARNEL_TRY(merge_fact(merged.context_window, document.context_window));
    QUARNEL_TRY(merge_fact(merged.output_limit, document.output_limit));
    QUARNEL_TRY(merge_fact(merged.budget_accounting, document.budget_accounting));
    QUARNEL_TRY(merge_fact(merged.answer_limit, document.answer_limit));
    if (document.continuation.state != FactValue<ContinuationLimit>::State::Unknown) {
        if (merged.continuation.state == FactValue<ContinuationLimit>::State::Unknown)
            merged.continuation = document.continuation;
        else if (!continuation_agrees(merged.continuation, document.continuation))
            return conflict();
    }
    QUARNEL_TRY(merge_control(merged.output_control, document.output_control, range_agrees));
    QUARNEL_TRY(merge_control(merged.thinking_modes, document.thinking_modes, thinking_agrees));
    // Efforts have a step of their own because a default missing on one side may still be filled
    // from the other, where merge_control would have to accept or refuse the payload as a whole.
    QUARNEL_TRY(capability_declaration_conflict_check(merged.efforts, document.efforts));
    QUARNEL_TRY(merge_control(merged.budget_control, document.budget_control, range_agrees));
    if (document.off_value.state != OffValue::State::Unknown) {
        if (merged.off_value.state == OffValue::State::Unknown)
            merged.off_value = document.off_value;
        else if (!off_agrees(merged.off_value, document.off_value))
            return conflict();
    }
    QUARNEL_TRY(merge_control(merged.verbosity, document.verbosity, verbosity_agrees));
    return {};
}

// Copies the whole fact, state and value together. If both are Unknown the copy changes nothing
// that matters.
template <class T>
void fill(FactValue<T>& upper, const FactValue<T>& lower)
{
    if (upper.state == FactValue<T>::State::Unknown)
        upper = lower;
}

template <class T>
void fill(Control<T>& upper, const Control<T>& lower)
{
    if (upper.state == ControlState::Unknown)
        upper = lower;
}

} // namespace

// Merges in three layers: an Unknown side yields, then state and names must be equal, then the
// defaults merge by themselves. With the same names on both sides and a default of "high" on one
// only, the result takes "high".
Result<void> capability_declaration_conflict_check(Control<EffortOptions>& merged,
                                                   const Control<EffortOptions>& document)
{
    if (document.state == ControlState::Unknown)
        return {};
    if (merged.state == ControlState::Unknown) {
        merged = document;
        return {};
    }
    // Handled before the names are compared, since an Unsupported control has no payload worth
    // comparing.
    if (merged.state == ControlState::Unsupported)
        return document.state == ControlState::Unsupported ? Result<void>{} : conflict();
    if (document.state != merged.state || document.payload.names != merged.payload.names)
        return conflict();
    return merge_default(merged.payload.default_effort, document.payload.default_effort);
}

// Folds the documents one by one into empty facts, checking each before it is merged. Default
// words stated outside the efforts are gathered separately and placed at the end.
Result<MergedDeclaration> catalog_declarations_merge(const CapabilityScope& scope,
                                                     const std::vector<NativeCatalogResult>& documents)
{
    MergedDeclaration merged{NativeFacts{}, scope};
    // A document may name a default without declaring any efforts. Holding the word until all
    // documents are read makes the result the same whether it comes before or after the one that
    // lists the efforts.
    DefaultWord running;
    for (const NativeCatalogResult& document : documents) {
        QUARNEL_TRY(capability_identifier_validate(document.scope));
        QUARNEL_TRY(capability_native_validate(document.facts));
        if (!(document.scope == scope))
            return std::unexpected(Error::invalid("catalog documents belong to different scopes"));
        QUARNEL_TRY(merge_document(merged.facts, document.facts));
        QUARNEL_TRY(merge_default(running, document.pending_effort_default));
    }
    // Without declared efforts there is no place for the word and it is left out of the result.
    // Kept evidence still has it as native_default, so a later merge that includes an efforts list
    // can use it.
    if (merge_declared(merged.facts.efforts.state) && running.state != DefaultWord::State::Unknown) {
        DefaultWord& stated = merged.facts.efforts.payload.default_effort;
        // The word inside the efforts and the gathered one were merged on separate paths, so they
        // meet here for the first time. "high" in one and "low" in the other is a conflict.
        if (stated.state != DefaultWord::State::Unknown && !fact_agrees(stated, running))
            return conflict();
        stated = std::move(running);
    }
    QUARNEL_TRY(capability_identifier_validate(scope));
    // Each document passed this check alone, but facts drawn from several of them stand together
    // for the first time here. The scope check before it also covers an empty document list, for
    // which the loop checks nothing.
    QUARNEL_TRY(capability_native_validate(merged.facts));
    return merged;
}

// Turns evidence back into catalog results so that fresh and kept documents pass through the same
// merge. Endpoints, top provider and diagnostics take no part in it.
Result<NativeFacts> catalog_documents_merge_facts(const CapabilityScope& scope,
                                                  const std::vector<CapabilityProvenance>& documents)
{
    std::vector<NativeCatalogResult> results;
    results.reserve(documents.size());
    for (const CapabilityProvenance& entry : documents) {
        NativeCatalogResult result;
        result.facts = entry.facts;
        // Entries carry no scope of their own, so the scope comparison in the merge always passes
        // here. The caller must pass only entries that belong to this scope.
        result.scope = scope;
        result.pending_effort_default = entry.native_default;
        results.push_back(std::move(result));
    }
    MergedDeclaration merged = QUARNEL_TRY(catalog_declarations_merge(scope, results));
    // A member of a local is not moved on return by itself, so without the explicit move the facts
    // would be copied.
    return std::move(merged.facts);
}

void native_facts_fill_unknown(NativeFacts& upper, const NativeFacts& lower)
{
    // Both flags are read before the fills change upper, so they mean that each reading stated the
    // control itself, not that upper has just received it from lower.
    const bool both_efforts = merge_declared(upper.efforts.state) && merge_declared(lower.efforts.state);
    const bool both_continuations = upper.continuation.state == FactValue<ContinuationLimit>::State::Known &&
                                    lower.continuation.state == FactValue<ContinuationLimit>::State::Known;
    fill(upper.input_limit, lower.input_limit);
    fill(upper.context_window, lower.context_window);
    fill(upper.output_limit, lower.output_limit);
    fill(upper.budget_accounting, lower.budget_accounting);
    fill(upper.answer_limit, lower.answer_limit);
    fill(upper.continuation, lower.continuation);
    fill(upper.output_control, lower.output_control);
    fill(upper.thinking_modes, lower.thinking_modes);
    fill(upper.efforts, lower.efforts);
    fill(upper.budget_control, lower.budget_control);
    if (upper.off_value.state == OffValue::State::Unknown)
        upper.off_value = lower.off_value;
    fill(upper.verbosity, lower.verbosity);
    // Filling works on whole controls, so a declared upper keeps its names, and only its missing
    // default is taken from lower. An upper that is Unsupported gets no default.
    if (both_efforts && upper.efforts.payload.default_effort.state == DefaultWord::State::Unknown)
        upper.efforts.payload.default_effort = lower.efforts.payload.default_effort;
    // The same one level down: an upper with rounds 5 and tokens Unknown over a lower with rounds
    // 3 and tokens 1000 ends with rounds 5 and tokens 1000.
    if (both_continuations) {
        fill(upper.continuation.value.rounds, lower.continuation.value.rounds);
        fill(upper.continuation.value.tokens, lower.continuation.value.tokens);
    }
}

} // namespace quarnel::accounts
