/*
 * Turns requested and configured token counts into the counts to send, or into a refusal, and
 * tests a finished request once more. capability_token_rules settles the output cap first because
 * the thinking budget and the answer cap are bounded by it. Counts go through
 * capability_token_policy and continuations through a policy of their own; both append to the
 * caller's notes as they go, so a refusal leaves earlier notes in place. capability_tokens_check
 * adjusts nothing and only rejects what the facts or the snapshot's observations rule out.
 */
#include "accounts/capability/resolver/tokens.h"

#include <algorithm>
#include <limits>

#include "ai/capability/rules.h"
#include "accounts/capability/resolver/refusal.h"

namespace quarnel::accounts {

namespace {

using ai::capability::TokenLimit;

// Used as a range maximum where no declared bound applies, so that only the capacity can lower a
// count.
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

void note(ResolutionNotes& notes, ResolutionNote::Tag tag, FactKind kind, uint64_t first = 0, uint64_t second = 0) {
    notes.push_back({tag, kind, first, second, {}});
}

bool known(const TokenLimit& limit) { return limit.state == TokenLimit::State::Known; }

// Known false: the thinking budget is spent inside the output cap.
bool budget_inside_output(const NativeFacts& facts) {
    // Any state but Known also gives false, so false does not prove that thinking is counted
    // outside the output.
    return facts.budget_accounting.state == ai::capability::FactValue<bool>::State::Known && !facts.budget_accounting.value;
}

// One part of the long-decode controls against the matching part of the fact.
Result<ContinuationPart> continuation_part(const ContinuationPart& requested, uint64_t fact_value, bool fact_unknown,
                                           bool fact_unsupported) {
    // Only an explicit request is refused over an unsupported part; any other request passes
    // through unchanged below. An unknown fact resets the part to its default, even an explicit
    // one.
    if (requested.state == ContinuationPart::State::Explicit && fact_unsupported)
        return capability_refusal("requested continuation control is unsupported");
    if (fact_unknown)
        return ContinuationPart{};
    if (fact_unsupported)
        return requested;
    // An explicit 10 against a limit of 4 becomes an explicit 4; a number under the limit is kept.
    if (requested.state == ContinuationPart::State::Explicit)
        return ContinuationPart{ContinuationPart::State::Explicit, std::min(requested.value, fact_value)};
    return ContinuationPart{requested.state, 0};
}

} // namespace

Result<std::optional<uint64_t>> capability_token_policy(std::optional<uint64_t> requested,
                                                        std::optional<uint64_t> configured,
                                                        const ControlRange& control, TokenCapacity capacity,
                                                        FactKind kind, ResolutionNotes& notes) {
    using Tag = ResolutionNote::Tag;
    const bool is_output = kind == FactKind::OutputLimit;
    const bool is_budget = kind == FactKind::BudgetControl;

    // A fixed amount applies even though no count is sent, so it must fit the capacity by itself:
    // a fixed 8000 against a capacity of 5000 is refused.
    if (control.state == ControlState::Fixed) {
        if (capacity && *capacity < control.payload.maximum)
            return capability_refusal("fixed token use exceeds applicable capacity; change model or reduce input");
        // A configured output default conflicts with a fixed control whatever its value, while a
        // request passes only if it equals both ends of the range.
        if ((is_output && configured) ||
            (requested && (*requested != control.payload.minimum || *requested != control.payload.maximum)))
            return capability_refusal("token control is fixed; clear its explicit setting");
        note(notes, Tag::FixedControl, kind);
        return std::optional<uint64_t>{};
    }
    // A configured default is dropped with a note, since the request itself did not ask for it.
    // The output cap is left out of this, so its default reaches the refusal in the switch below.
    if (!is_output && control.state == ControlState::Unsupported && !requested && configured) {
        note(notes, Tag::DefaultDropped, kind);
        return std::optional<uint64_t>{};
    }

    uint64_t count = 0;
    bool from_default = false;
    if (requested) {
        count = *requested;
    } else {
        if (!configured)
            return std::optional<uint64_t>{};
        note(notes, Tag::DefaultUsed, kind);
        count = *configured;
        from_default = true;
    }
    // Zero is a usable count only for the thinking budget; a configured zero is refused for the
    // output cap as well.
    if (count == 0 && !is_budget)
        return capability_refusal("requested token count must be positive");

    uint64_t minimum = 0;
    uint64_t maximum = 0;
    switch (control.state) {
    case ControlState::Unsupported:
        return capability_refusal("token control is unsupported; clear its explicit setting");
    case ControlState::Controllable:
    case ControlState::Fixed:
        minimum = control.payload.minimum;
        maximum = control.payload.maximum;
        break;
    case ControlState::Unknown:
        // Under an unknown control a count is sent only for the output cap, and only when a
        // default is configured. An explicit output request then goes out too, held between 1 and
        // the capacity.
        if (!is_output || !configured) {
            note(notes, Tag::ControlUnknown, kind);
            return std::optional<uint64_t>{};
        }
        // When the default supplied the count, this note was already pushed above.
        if (!from_default)
            note(notes, Tag::DefaultUsed, kind);
        minimum = 1;
        maximum = U64_MAX;
        break;
    }

    const uint64_t upper = capacity && *capacity < maximum ? *capacity : maximum;
    // std::clamp needs a lower bound that is not above the upper one, and this test guarantees it.
    // A capacity of 500 against a minimum of 1024 falls through to the refusal, as does an upper
    // bound of zero for anything but the budget.
    if (upper >= minimum && (is_budget || upper > 0)) {
        if (count < minimum && !from_default)
            return capability_refusal("requested token cap is below the provider minimum; raise it or choose another model");
        // With a range of 1024 to 8000 and a capacity of 3000, a count of 5000 is sent as 3000 and
        // a default of 500 as 1024. A request for 500 was refused just above.
        const uint64_t sent = std::clamp(count, minimum, upper);
        if (sent != count)
            note(notes, Tag::Clamped, kind, count, sent);
        return std::optional<uint64_t>{sent};
    }
    return capability_refusal("token constraints have no feasible intersection; reduce input or change model/settings");
}

Result<std::optional<ContinuationControls>> capability_continuation_policy(const ContinuationControls& requested,
                                                                           const NativeFacts& facts,
                                                                           ResolutionNotes& notes) {
    using State = ai::capability::FactValue<ai::capability::ContinuationLimit>::State;
    // An unknown fact drops the whole request with a note, while an unsupported one refuses it;
    // the two parts are looked at only when the fact is known.
    switch (facts.continuation.state) {
    case State::Unknown:
        note(notes, ResolutionNote::Tag::ControlUnknown, FactKind::Continuation);
        return std::optional<ContinuationControls>{};
    case State::Unsupported:
        return capability_refusal("continuations are unsupported; disable long decode");
    case State::Known:
        break;
    }
    const auto& limit = facts.continuation.value;
    using RoundsState = ai::capability::FactValue<uint32_t>::State;
    ContinuationControls effective;
    // Rounds and tokens carry separate states inside a known fact, so one can be capped while the
    // other is reset because its limit is unknown.
    auto rounds = continuation_part(requested.rounds, limit.rounds.value,
                                    limit.rounds.state == RoundsState::Unknown,
                                    limit.rounds.state == RoundsState::Unsupported);
    if (!rounds)
        return std::unexpected(rounds.error());
    auto tokens = continuation_part(requested.tokens, limit.tokens.value,
                                    limit.tokens.state == TokenLimit::State::Unknown,
                                    limit.tokens.state == TokenLimit::State::Unsupported);
    if (!tokens)
        return std::unexpected(tokens.error());
    effective.rounds = *rounds;
    effective.tokens = *tokens;
    // Comparing with the request catches a lowered number as well as an explicit part that was
    // reset.
    if (!(effective == requested))
        note(notes, ResolutionNote::Tag::Narrowed, FactKind::Continuation);
    return std::optional<ContinuationControls>{effective};
}

Result<TokenControls> capability_token_rules(const ResolveContext& context, const NativeFacts& facts,
                                             const RequestedControls& requested, ThinkingOff off,
                                             ResolutionNotes& notes) {
    TokenControls out;
    const bool lift = context.lift_output_cap;

    // Shared context: the answer must fit beside the input.
    TokenCapacity output_capacity;
    // The window matters only when the switch is 0 and both the window and the input count are
    // known; otherwise just the output limit, unless lifted, bounds the output.
    if (context.shared_context_switch == 0 && known(facts.context_window) && context.input_tokens) {
        const uint64_t window = facts.context_window.value;
        const uint64_t input = *context.input_tokens;
        // Refusing equality too keeps the unsigned subtraction below from wrapping and leaves a
        // room of at least 1.
        if (window <= input)
            return capability_refusal("input leaves no room in the shared context; compact the conversation");
        const uint64_t room = window - input;
        // A window of 200000 and an input of 150000 leave 50000; an output limit of 64000 then
        // gives 50000, and one of 32000 gives 32000. Lifting the cap removes the limit but not the
        // room.
        output_capacity = known(facts.output_limit) && !lift ? std::min(room, facts.output_limit.value) : room;
        note(notes, ResolutionNote::Tag::OutputCappedByContext, FactKind::OutputLimit, room);
    } else if (known(facts.output_limit) && !lift) {
        output_capacity = facts.output_limit.value;
    }

    if (known(facts.input_limit) && context.input_tokens && *context.input_tokens > facts.input_limit.value)
        return capability_refusal("input exceeds the connection limit; compact the conversation");

    // Output cap.
    ControlRange output_control = facts.output_control;
    // A lift alters this copy only, so the facts keep their declared range.
    if (lift) {
        if (output_control.state == ControlState::Controllable) {
            output_control.payload.maximum = U64_MAX;
        } else if (output_control.state == ControlState::Unknown && requested.output_cap &&
                   known(facts.output_limit) && *requested.output_cap > facts.output_limit.value) {
            // An unknown control without a configured default would drop the request, so a cap
            // above the known limit is treated as controllable from 1 upwards. Fixed and
            // unsupported controls are not lifted.
            output_control.state = ControlState::Controllable;
            output_control.payload = {1, U64_MAX};
        }
    }
    auto output = capability_token_policy(requested.output_cap, context.configured_output, output_control,
                                          output_capacity, FactKind::OutputLimit, notes);
    if (!output)
        return std::unexpected(output.error());
    out.output_cap = *output;

    // The output bound the later steps work against, whether or not a cap is sent: the count sent,
    // else a fixed maximum, else the capacity. It stays absent when there is none of these.
    std::optional<uint64_t> output_in_force;
    if (out.output_cap)
        output_in_force = out.output_cap;
    else if (output_control.state == ControlState::Fixed)
        output_in_force = output_control.payload.maximum;
    if (output_in_force && output_capacity)
        output_in_force = std::min(*output_in_force, *output_capacity);
    else if (!output_in_force)
        output_in_force = output_capacity;

    // Thinking budget.
    if (off == ThinkingOff::No) {
        TokenCapacity budget_capacity;
        // An output of 8000 and a reserve of 1000 leave 7000 for thinking. The comparison stops
        // the subtraction from wrapping; a reserve as large as the output gives 0, which a
        // controllable budget can meet only if its minimum is 0.
        if (budget_inside_output(facts) && output_in_force)
            budget_capacity = *output_in_force > context.answer_reserve ? *output_in_force - context.answer_reserve : 0;
        auto budget = capability_token_policy(requested.thinking_budget, context.configured_budget,
                                              facts.budget_control, budget_capacity, FactKind::BudgetControl, notes);
        if (!budget)
            return std::unexpected(budget.error());
        out.thinking_budget = *budget;
    }

    // Answer cap, under the answer limit and beside the thinking budget.
    ControlRange answer_control;
    switch (facts.answer_limit.state) {
    case TokenLimit::State::Known:
        answer_control = {ControlState::Controllable, {1, facts.answer_limit.value}};
        break;
    case TokenLimit::State::Unsupported:
        answer_control.state = ControlState::Unsupported;
        break;
    case TokenLimit::State::Unknown:
        break;
    }
    TokenCapacity answer_capacity;
    if (output_in_force) {
        uint64_t room = *output_in_force;
        if (!budget_inside_output(facts)) {
            uint64_t spent = 0;
            if (out.thinking_budget)
                spent = *out.thinking_budget;
            else if (facts.budget_control.state == ControlState::Fixed)
                spent = facts.budget_control.payload.maximum;
            room = room > spent ? room - spent : 0;
        }
        if (known(facts.answer_limit))
            room = std::min(room, facts.answer_limit.value);
        answer_capacity = room;
    } else if (known(facts.answer_limit)) {
        answer_capacity = facts.answer_limit.value;
    }
    // No configured default is passed, so an answer cap is sent only when the request names one.
    auto answer = capability_token_policy(requested.answer_cap, std::nullopt, answer_control, answer_capacity,
                                          FactKind::AnswerLimit, notes);
    if (!answer)
        return std::unexpected(answer.error());
    out.answer_cap = *answer;

    // Without a request the fact is not consulted, so an unsupported continuation refuses nothing.
    if (requested.continuation) {
        auto continuation = capability_continuation_policy(*requested.continuation, facts, notes);
        if (!continuation)
            return std::unexpected(continuation.error());
        out.continuation = *continuation;
    }
    return out;
}

namespace {

// Both ends of a declared range are allowed. An unknown control passes because
// capability_token_policy can send an output cap under one, whereas it returns no count for a
// fixed control.
Result<void> writable_count(const ControlRange& control, uint64_t count) {
    switch (control.state) {
    case ControlState::Unsupported:
    case ControlState::Fixed:
        return capability_refusal("token control is not writable");
    case ControlState::Controllable:
        if (count < control.payload.minimum || count > control.payload.maximum)
            return capability_refusal("token control is outside declared range");
        return {};
    case ControlState::Unknown:
        return {};
    }
    return {};
}

Result<void> writable_effort(const NativeFacts& facts, const std::string& name) {
    // The form of the name is tested before the state, so it is enforced even under an unknown
    // control, which has no list to match.
    if (!ai::capability::is_safe_id(name))
        return capability_refusal("invalid effective native effort");
    switch (facts.efforts.state) {
    case ControlState::Unsupported:
    case ControlState::Fixed:
        return capability_refusal("effort field is not writable");
    case ControlState::Controllable: {
        const auto& names = facts.efforts.payload.names;
        if (std::find(names.begin(), names.end(), name) == names.end())
            return capability_refusal("effort is not declared");
        return {};
    }
    case ControlState::Unknown:
        return {};
    }
    return {};
}

} // namespace

Result<FinalControls> capability_tokens_check(const SharedCapabilityRecord& snapshot,
                                              const RequestedControls& requested,
                                              const EffectiveControls& effective, const NativeFacts& facts,
                                              bool effort_widened, bool output_lifted) {
    if (auto valid = ai::capability::capability_native_validate(facts); !valid)
        return std::unexpected(valid.error());

    // A present zero counts as over even when the limit is unknown; an absent count or one equal
    // to the limit passes.
    const auto over = [](std::optional<uint64_t> count, const TokenLimit& limit) {
        return count && (*count == 0 || (known(limit) && *count > limit.value));
    };
    // The lift in capability_token_rules does not reach these facts, so a cap above the declared
    // limit passes only if the caller hands in facts already widened.
    if (over(effective.output_cap, facts.output_limit) || over(effective.answer_cap, facts.answer_limit))
        return capability_refusal("effective tokens exceed declared limit");

    if (effective.output_cap)
        if (auto ok = writable_count(facts.output_control, *effective.output_cap); !ok)
            return std::unexpected(ok.error());
    if (effective.thinking_budget)
        if (auto ok = writable_count(facts.budget_control, *effective.thinking_budget); !ok)
            return std::unexpected(ok.error());

    // Both effort fields must meet the same declared names, but only native_effort is compared
    // with observed refusals below.
    for (const auto* name : {&effective.native_effort, &effective.context_effort})
        if (*name)
            if (auto ok = writable_effort(facts, **name); !ok)
                return std::unexpected(ok.error());

    if (effective.thinking_mode) {
        switch (facts.thinking_modes.state) {
        case ControlState::Unsupported:
        case ControlState::Fixed:
            return capability_refusal("thinking mode is not writable");
        case ControlState::Controllable: {
            const auto& modes = facts.thinking_modes.payload;
            if (std::find(modes.begin(), modes.end(), *effective.thinking_mode) == modes.end())
                return capability_refusal("thinking mode is not declared");
            break;
        }
        case ControlState::Unknown:
            break;
        }
    }

    // Equal amounts pass here; the answer reserve is not tested again.
    if (budget_inside_output(facts) && effective.output_cap && effective.thinking_budget &&
        *effective.output_cap < *effective.thinking_budget)
        return capability_refusal("thinking budget exceeds inclusive output");

    using Kind = ai::capability::CapabilityObservation::Kind;
    // Observations can be stricter than the facts, and each flag switches off only its own kind. A
    // ceiling of 4096 refuses a cap of 8192 but allows 4096.
    for (const auto& seen : snapshot->observations) {
        if (!effort_widened && seen.kind == Kind::RefusedEffort && effective.native_effort &&
            seen.word == *effective.native_effort)
            return capability_refusal("effective effort was refused in this scope");
        if (!output_lifted && seen.kind == Kind::OutputCeiling && effective.output_cap &&
            seen.count < *effective.output_cap)
            return capability_refusal("effective output exceeds observed ceiling");
    }
    // The only successful exit, so the controls leave unaltered, together with the request and the
    // snapshot they were tested against.
    return FinalControls{effective, requested, snapshot};
}

} // namespace quarnel::accounts
