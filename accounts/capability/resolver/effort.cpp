/*
 * Decides which thinking mode, native effort and token counts go with a request, given the facts
 * resolved for the connection. A request for Off takes its own branch; other requests settle the
 * thinking mode first and the effort second, and both branches end in the token rules. The first
 * refusal ends the work. The widening and the refused-effort check take the finished controls as
 * input, so they belong after this choice. No state is kept between calls; the notes list is the
 * one argument that is written to.
 */
#include "accounts/capability/resolver/effort.h"

#include <algorithm>
#include <limits>

#include "ai/capability/rules.h"
#include "ai/effort.h"
#include "accounts/capability/resolver/refusal.h"
#include "accounts/capability/resolver/tokens.h"

namespace quarnel::accounts {

namespace {

using ai::capability::OffValue;

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool effort_declared(ControlState state) { return state == ControlState::Fixed || state == ControlState::Controllable; }

// The efforts beyond the usual ladder that a caller may send without a declaration.
bool extended_word(const std::string& name) {
    return name == ai::effort_word(ai::EffortLevel::Max) || name == ai::effort_word(ai::EffortLevel::Xhigh);
}

void effort_note(ResolutionNotes& notes, ResolutionNote::Tag tag, FactKind kind) { notes.push_back({tag, kind, 0, 0, {}}); }

// With no native effort sent, the provider's own default applies; it must be one the
// applicable declarations still allow.
Result<void> native_default_rules(const NativeFacts& facts, const DefaultWord& native_default) {
    // A default that is not a known word leaves nothing to check, so it passes.
    if (native_default.state != DefaultWord::State::Known)
        return {};
    if (!ai::capability::is_safe_id(native_default.value))
        return capability_refusal("invalid native default");
    // Only a declared control has a list that can exclude the default. With the names low and
    // high, a default of medium is refused here.
    if (effort_declared(facts.efforts.state) && !listed(facts.efforts.payload.names, native_default.value))
        return capability_refusal("native default is excluded by applicable constraints; select a compatible route");
    return {};
}

// Success with an empty optional means that no mode is sent: the control is unknown, or it is
// already fixed at the wanted mode. A mode comes back only from a Controllable control that lists
// it.
Result<std::optional<ThinkingMode>> thinking_mode(const NativeFacts& facts, const ThinkingMode& wanted,
                                                  ResolutionNotes& notes) {
    // Checked before the state is looked at, so a malformed word is refused even where an unknown
    // control would just have dropped it.
    if (wanted.kind == ThinkingMode::Kind::Native && !ai::capability::is_safe_id(wanted.word))
        return capability_refusal("invalid requested native thinking mode");
    const auto& modes = facts.thinking_modes.payload;
    switch (facts.thinking_modes.state) {
    case ControlState::Unknown:
        effort_note(notes, ResolutionNote::Tag::ControlUnknown, FactKind::ThinkingModes);
        return std::optional<ThinkingMode>{};
    case ControlState::Unsupported:
        return capability_refusal("requested control is unsupported; choose Default");
    case ControlState::Fixed:
        // A fixed control must describe exactly one mode. With two there is no telling which one
        // holds, so even a matching wish is refused.
        if (modes.size() != 1 || !(modes.front() == wanted))
            return capability_refusal("requested control is fixed; choose Default");
        effort_note(notes, ResolutionNote::Tag::FixedControl, FactKind::ThinkingModes);
        return std::optional<ThinkingMode>{};
    case ControlState::Controllable:
        if (std::find(modes.begin(), modes.end(), wanted) == modes.end())
            return capability_refusal("requested mode is unavailable; choose a declared mode");
        return std::optional<ThinkingMode>{wanted};
    }
    return std::optional<ThinkingMode>{};
}

// Success without an effort leaves the provider's default in force, so each path that ends that
// way runs the default rules first: nothing was wanted, the control is unknown, or it is fixed at
// the wanted word.
Result<std::optional<std::string>> native_effort(const ResolveContext& context, const NativeFacts& facts,
                                                 const std::optional<std::string>& wanted,
                                                 const DefaultWord& native_default, ResolutionNotes& notes) {
    if (!wanted) {
        if (auto ok = native_default_rules(facts, native_default); !ok)
            return std::unexpected(ok.error());
        return std::optional<std::string>{};
    }
    const std::string& name = *wanted;
    if (!ai::capability::is_safe_id(name))
        return capability_refusal("invalid requested native effort");
    // Needs both the caller's permission and the word itself. Without permission, max is treated
    // like an ordinary word and has to be listed.
    const bool extended = context.allow_extended_effort && extended_word(name);
    const auto& efforts = facts.efforts.payload;
    switch (facts.efforts.state) {
    case ControlState::Unknown:
        // An allowed extended word goes out although nothing is declared. An ordinary word such as
        // high is dropped with a note.
        if (extended)
            return std::optional<std::string>{name};
        effort_note(notes, ResolutionNote::Tag::ControlUnknown, FactKind::Efforts);
        break;
    case ControlState::Unsupported:
        return capability_refusal("effort is unsupported; choose Default or another model");
    case ControlState::Fixed:
        // The fixed word decides, not the list of names. With low and high listed and low as the
        // fixed default, a wish for high is refused; if the default is not known, so is every
        // word.
        if (efforts.default_effort.state != DefaultWord::State::Known || efforts.default_effort.value != name)
            return capability_refusal("effort is not controllable; choose its fixed default");
        effort_note(notes, ResolutionNote::Tag::FixedControl, FactKind::Efforts);
        break;
    case ControlState::Controllable:
        if (!extended && !listed(efforts.names, name))
            return capability_refusal("native effort is not available; choose a declared effort");
        return std::optional<std::string>{name};
    }
    if (auto ok = native_default_rules(facts, native_default); !ok)
        return std::unexpected(ok.error());
    return std::optional<std::string>{};
}

} // namespace

// A refusal does not take back notes already added, for example one about the thinking mode when
// the effort is refused after it.
Result<EffectiveControls> capability_effort_resolve(const ResolveContext& context, const NativeFacts& facts,
                                                    const RequestedControls& requested,
                                                    const DefaultWord& native_default, ResolutionNotes& notes) {
    EffectiveControls out;
    out.context_effort = context.context_effort;
    // A budget of zero does not count as explicit: Off with a budget of 0 passes the conflict test
    // below, while Off with 1024 is refused.
    const bool explicit_budget = requested.thinking_budget && *requested.thinking_budget != 0;

    if (requested.thinking.is_off()) {
        if (requested.native_effort || explicit_budget)
            return capability_refusal("Off conflicts with explicit effort or thinking budget; clear one of these choices");
        // Off needs a known way to express it on this connection: send nothing, send the disabled
        // mode, or send a particular effort word.
        switch (facts.off_value.state) {
        case OffValue::State::Unknown:
            return capability_refusal("Off is not established for this connection; choose Default or refresh capabilities");
        case OffValue::State::Unsupported:
            return capability_refusal("this connection cannot disable thinking; choose Default or another model");
        case OffValue::State::Omit:
            break;
        case OffValue::State::DisabledMode:
            out.thinking_mode = ThinkingMode{ThinkingMode::Kind::Disabled, {}};
            break;
        case OffValue::State::Word:
            out.native_effort = facts.off_value.word;
            break;
        }
        // The thinking budget is not copied from this result, so in the Off branch it keeps its
        // initial value.
        auto tokens = capability_token_rules(context, facts, requested, ThinkingOff::Yes, notes);
        if (!tokens)
            return std::unexpected(tokens.error());
        out.output_cap = tokens->output_cap;
        out.answer_cap = tokens->answer_cap;
        out.continuation = tokens->continuation;
        return out;
    }

    // The word that means Off here can also be asked for as an ordinary effort. If that word is
    // none, then none with a thinking mode, or with default thinking and a budget of 1024, asks
    // for off and on at once. With default thinking and no budget it goes on to the effort rules.
    if (requested.native_effort && facts.off_value.state == OffValue::State::Word &&
        facts.off_value.word == *requested.native_effort) {
        const bool thinking_on = requested.thinking.kind == ThinkingRequest::Kind::Mode;
        const bool default_with_budget = requested.thinking.kind == ThinkingRequest::Kind::Default && explicit_budget;
        if (thinking_on || default_with_budget)
            return capability_refusal("native Off effort conflicts with enabled thinking; clear one of these choices");
    }

    if (requested.thinking.kind == ThinkingRequest::Kind::Mode) {
        auto mode = thinking_mode(facts, requested.thinking.mode, notes);
        if (!mode)
            return std::unexpected(mode.error());
        out.thinking_mode = *mode;
    }

    auto effort = native_effort(context, facts, requested.native_effort, native_default, notes);
    if (!effort)
        return std::unexpected(effort.error());
    out.native_effort = *effort;

    auto tokens = capability_token_rules(context, facts, requested, ThinkingOff::No, notes);
    if (!tokens)
        return std::unexpected(tokens.error());
    out.thinking_budget = tokens->thinking_budget;
    out.output_cap = tokens->output_cap;
    out.answer_cap = tokens->answer_cap;
    out.continuation = tokens->continuation;
    return out;
}

// Widens a copy, so the caller can check against the wider facts and still report the declared
// ones.
std::optional<WidenedFacts> capability_facts_widen(bool allow_extended_effort, bool lift_output_cap,
                                                   const NativeFacts& facts, const EffectiveControls& effective) {
    std::optional<WidenedFacts> widened;
    if (allow_extended_effort && effective.native_effort && extended_word(*effective.native_effort)) {
        // The flag is set whatever state the effort control is in, for instance when it is Unknown
        // and the word went out undeclared. The list itself grows only for a Controllable control.
        widened = WidenedFacts{facts, true, false};
        auto& efforts = widened->facts.efforts;
        if (efforts.state == ControlState::Controllable) {
            auto& names = efforts.payload.names;
            if (!listed(names, *effective.native_effort))
                names.push_back(*effective.native_effort);
            // Looked at only beside an extended native effort: with a native effort of high, a
            // context effort of max adds nothing.
            if (effective.context_effort && extended_word(*effective.context_effort) &&
                !listed(names, *effective.context_effort))
                names.push_back(*effective.context_effort);
        }
    }
    if (lift_output_cap) {
        // The effort step may already have made the copy; a fresh one here would lose its added
        // name and its flag.
        if (!widened)
            widened = WidenedFacts{facts, false, false};
        widened->output_lifted = true;
        // The limit and the control's maximum both cap output, so both are opened. The control's
        // minimum stays in force, and a Fixed control keeps its range.
        widened->facts.output_limit = {};
        if (widened->facts.output_control.state == ControlState::Controllable)
            widened->facts.output_control.payload.maximum = std::numeric_limits<uint64_t>::max();
    }
    return widened;
}

Result<void> capability_refusal_check(const EffectiveControls& effective, const DefaultWord& native_default,
                                      const std::vector<std::string>& refused, const ThinkingRequest& thinking) {
    // With no effort sent the provider's default applies, so a default that was refused before
    // blocks the request. Off is exempt, since it leaves the effort out on purpose.
    if (!effective.native_effort) {
        if (native_default.state == DefaultWord::State::Known && listed(refused, native_default.value) &&
            !thinking.is_off())
            return capability_refusal("provider default effort was refused; explicitly choose another native effort");
        return {};
    }
    // Also covers Off expressed as an effort word: if that word was refused before, Off is refused
    // too.
    if (listed(refused, *effective.native_effort))
        return capability_refusal("requested effort was refused on this connection; choose another native effort");
    return {};
}

} // namespace quarnel::accounts
