/*
 * Narrows one set of connection facts by another so that the outcome suits both. The incoming side
 * is validated, each fact it holds goes to the rule for its type, and then the output limit is
 * compared with the output control and the whole outcome is validated again. In every rule an
 * accumulated fact that is still Unknown takes the incoming one whole. Facts are changed in place,
 * one after another.
 */
#include "accounts/capability/resolver/merge.h"

#include <algorithm>

#include "ai/capability/rules.h"
#include "accounts/capability/resolver/fact_slots.h"
#include "accounts/capability/resolver/refusal.h"

namespace quarnel::accounts {

namespace {

using ai::capability::ContinuationLimit;
using ai::capability::EffortOptions;
using ai::capability::FactValue;
using ai::capability::OffValue;

constexpr const char* LIMIT_CLAIMS = "incompatible supported and unsupported limit claims";
constexpr const char* SAME_FACT = "incompatible descriptions of the same capability fact";
constexpr const char* NO_COMMON = "applicable capabilities have no common value; select another route or model";
constexpr const char* MERGE_CONFLICTING_DEFAULTS = "conflicting native defaults for the same fact; refresh catalog";

// Token limits and the parts of a continuation: the smaller known count wins.
template <class T>
Result<void> merge_limit(FactValue<T>& acc, const FactValue<T>& in) {
    using State = typename FactValue<T>::State;
    // Needed even though the outer step skips facts that are not held: the two parts of a
    // continuation come here directly, and either may be Unknown.
    if (in.state == State::Unknown)
        return {};
    if (acc.state == State::Unknown) {
        acc = in;
        return {};
    }
    // A count and a claim that there is no such limit cannot be narrowed to a common value.
    if (acc.state != in.state)
        return capability_refusal(LIMIT_CLAIMS);
    // Limits of 8000 and 6000 leave 6000. Two Unsupported sides stay as they are.
    if (acc.state == State::Known)
        acc.value = std::min(acc.value, in.value);
    return {};
}

Result<void> merge_accounting(FactValue<bool>& acc, const FactValue<bool>& in) {
    if (acc.state == FactValue<bool>::State::Unknown) {
        acc = in;
        return {};
    }
    // A yes or no has no narrower middle, so any difference is refused.
    if (!(acc == in))
        return capability_refusal(SAME_FACT);
    return {};
}

Result<void> merge_continuation(FactValue<ContinuationLimit>& acc, const FactValue<ContinuationLimit>& in) {
    using State = FactValue<ContinuationLimit>::State;
    if (acc.state == State::Unknown) {
        acc = in;
        return {};
    }
    if (acc.state != in.state)
        return capability_refusal(SAME_FACT);
    if (acc.state == State::Unsupported)
        return {};
    // The parts are narrowed separately: 4000 tokens with unknown rounds, met by unknown tokens
    // with 3 rounds, gives 4000 tokens and 3 rounds.
    if (auto ok = merge_limit(acc.value.tokens, in.value.tokens); !ok)
        return ok;
    return merge_limit(acc.value.rounds, in.value.rounds);
}

// Both sides declared: the state stays Controllable only when both are.
ControlState both_states(ControlState a, ControlState b) {
    return a == ControlState::Controllable && b == ControlState::Controllable ? ControlState::Controllable
                                                                              : ControlState::Fixed;
}

// Unknown takes the other side, Unsupported wins; true when both sides are declared.
template <class T>
bool merge_states(ai::capability::Control<T>& acc, const ai::capability::Control<T>& in) {
    // False tells the caller that the control is final and its payload needs no narrowing. An
    // Unknown incoming side is not tested for here: it would turn a Controllable control into
    // Fixed, so callers must pass only facts that are held.
    if (acc.state == ControlState::Unknown) {
        acc = in;
        return false;
    }
    if (acc.state == ControlState::Unsupported || in.state == ControlState::Unsupported) {
        acc = {ControlState::Unsupported, {}};
        return false;
    }
    acc.state = both_states(acc.state, in.state);
    return true;
}

Result<void> merge_range(ControlRange& acc, const ControlRange& in) {
    if (!merge_states(acc, in))
        return {};
    // The ranges 1 to 8000 and 1024 to 4000 give 1024 to 4000. With 1 to 1000 and 2000 to 4000 the
    // minimum ends above the maximum, which is refused; a single shared value is enough to pass.
    acc.payload.minimum = std::max(acc.payload.minimum, in.payload.minimum);
    acc.payload.maximum = std::min(acc.payload.maximum, in.payload.maximum);
    if (acc.payload.minimum > acc.payload.maximum)
        return capability_refusal("independent token ranges have an empty intersection");
    return {};
}

Result<void> merge_modes(ai::capability::Control<std::vector<ThinkingMode>>& acc,
                         const ai::capability::Control<std::vector<ThinkingMode>>& in) {
    if (!merge_states(acc, in))
        return {};
    // Removing entries in place keeps the accumulated side's order.
    std::erase_if(acc.payload, [&](const ThinkingMode& mode) {
        return std::find(in.payload.begin(), in.payload.end(), mode) == in.payload.end();
    });
    if (acc.payload.empty())
        return capability_refusal(NO_COMMON);
    return {};
}

Result<void> merge_efforts(ai::capability::Control<EffortOptions>& acc, const ai::capability::Control<EffortOptions>& in) {
    if (!merge_states(acc, in))
        return {};
    auto& names = acc.payload.names;
    std::erase_if(names, [&](const std::string& name) {
        return std::find(in.payload.names.begin(), in.payload.names.end(), name) == in.payload.names.end();
    });
    if (names.empty())
        return capability_refusal(NO_COMMON);
    // An incoming default that says anything replaces the accumulated one, without a conflict
    // check.
    if (in.payload.default_effort.state != DefaultWord::State::Unknown)
        acc.payload.default_effort = in.payload.default_effort;
    auto& chosen = acc.payload.default_effort;
    // The default must stay among the common names. If low and high with default high meet low and
    // medium with no default, only low is left and the default goes back to Unknown.
    if (chosen.state == DefaultWord::State::Known && std::find(names.begin(), names.end(), chosen.value) == names.end())
        chosen = {};
    return {};
}

Result<void> merge_off(OffValue& acc, const OffValue& in) {
    if (in.state == OffValue::State::Unknown)
        return {};
    if (acc.state == OffValue::State::Unknown) {
        acc = in;
        return {};
    }
    // The ways of turning thinking off exclude each other, so two held descriptions must be equal:
    // Omit against a word is refused.
    if (!(acc == in))
        return capability_refusal(SAME_FACT);
    return {};
}

Result<void> merge_verbosity(ai::capability::Control<DefaultWord>& acc, const ai::capability::Control<DefaultWord>& in) {
    if (acc.state == ControlState::Unknown) {
        acc = in;
        return {};
    }
    if (acc.state == ControlState::Unsupported || in.state == ControlState::Unsupported) {
        acc = {ControlState::Unsupported, {}};
        return {};
    }
    // Stricter than the other controls: Fixed does not combine with Controllable, and two Fixed
    // sides must carry the same payload.
    if (acc.state != in.state || (acc.state == ControlState::Fixed && !(acc.payload == in.payload)))
        return capability_refusal("independent verbosity declarations disagree");
    if (acc.state == ControlState::Fixed)
        return {};
    const DefaultWord& a = acc.payload;
    const DefaultWord& b = in.payload;
    // Two Controllable sides may differ only where one of the defaults is Unknown; the known one
    // is then kept.
    if (a.state != DefaultWord::State::Unknown && b.state != DefaultWord::State::Unknown && !(a == b))
        return capability_refusal(MERGE_CONFLICTING_DEFAULTS);
    if (b.state == DefaultWord::State::Known && !ai::capability::is_safe_id(b.value))
        return capability_refusal("invalid native default");
    if (a.state == DefaultWord::State::Unknown)
        acc.payload = b;
    return {};
}

} // namespace

Result<void> capability_facts_merge(NativeFacts& acc, const NativeFacts& in, ResolutionNotes& notes) {
    // Comes before any merge, so a malformed incoming side leaves the accumulated facts untouched.
    if (auto ok = ai::capability::capability_native_validate(in); !ok)
        return ok;

    // Each fact the incoming side holds is merged and noted; the others are left alone.
    const auto step = [&](FactKind kind, auto&& merge) -> Result<void> {
        if (!fact_held(in, kind))
            return {};
        if (auto ok = merge(); !ok)
            return ok;
        // Added even when the merge changed no value: the resolver builds provenance entries from
        // these notes, one for each fact the incoming side held.
        notes.push_back({ResolutionNote::Tag::Narrowed, kind, 0, 0, {}});
        return {};
    };
    // Token limits first, then the others in fact order.
    if (auto ok = step(FactKind::InputLimit, [&] { return merge_limit(acc.input_limit, in.input_limit); }); !ok)
        return ok;
    if (auto ok = step(FactKind::ContextWindow, [&] { return merge_limit(acc.context_window, in.context_window); }); !ok)
        return ok;
    if (auto ok = step(FactKind::OutputLimit, [&] { return merge_limit(acc.output_limit, in.output_limit); }); !ok)
        return ok;
    if (auto ok = step(FactKind::AnswerLimit, [&] { return merge_limit(acc.answer_limit, in.answer_limit); }); !ok)
        return ok;
    if (auto ok = step(FactKind::BudgetAccounting, [&] { return merge_accounting(acc.budget_accounting, in.budget_accounting); }); !ok)
        return ok;
    if (auto ok = step(FactKind::Continuation, [&] { return merge_continuation(acc.continuation, in.continuation); }); !ok)
        return ok;
    if (auto ok = step(FactKind::OutputControl, [&] { return merge_range(acc.output_control, in.output_control); }); !ok)
        return ok;
    if (auto ok = step(FactKind::ThinkingModes, [&] { return merge_modes(acc.thinking_modes, in.thinking_modes); }); !ok)
        return ok;
    if (auto ok = step(FactKind::Efforts, [&] { return merge_efforts(acc.efforts, in.efforts); }); !ok)
        return ok;
    if (auto ok = step(FactKind::BudgetControl, [&] { return merge_range(acc.budget_control, in.budget_control); }); !ok)
        return ok;
    if (auto ok = step(FactKind::OffValue, [&] { return merge_off(acc.off_value, in.off_value); }); !ok)
        return ok;
    if (auto ok = step(FactKind::Verbosity, [&] { return merge_verbosity(acc.verbosity, in.verbosity); }); !ok)
        return ok;

    using LimitState = ai::capability::TokenLimit::State;
    // Limit and control are merged apart and can still clash. A limit of 1000 with a control that
    // starts at 2000 leaves no count to send, while a limit below the control's maximum is fine.
    if (acc.output_limit.state == LimitState::Known &&
        (acc.output_control.state == ControlState::Fixed || acc.output_control.state == ControlState::Controllable) &&
        acc.output_limit.value < acc.output_control.payload.minimum)
        return capability_refusal("independent token limits have an empty intersection");

    // Two valid sides can combine into facts that do not fit together, so the outcome is checked
    // as a whole.
    return ai::capability::capability_native_validate(acc);
}

} // namespace quarnel::accounts
