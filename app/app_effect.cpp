// app/app_effect.cpp: the action-to-effect table and the comparison of effects.
#include "app/app_effect.h"

#include <array>
#include <utility>

namespace quarnel::app {

namespace {

// Compares the run field by field; a field added to the record counts only once it is named here.
bool run_state_equals(const session::RsiRunState& a, const session::RsiRunState& b)
{
    return a.name == b.name && a.iterations == b.iterations && a.max_iters == b.max_iters &&
           a.baseline == b.baseline && a.best == b.best && a.paused == b.paused && a.paused_ms == b.paused_ms &&
           a.paused_since == b.paused_since && a.reason == b.reason && a.log == b.log &&
           a.plan_summary == b.plan_summary;
}

bool advice_equals(const session::AdviceRequest& a, const session::AdviceRequest& b)
{
    return a.model == b.model && a.account == b.account && a.question == b.question && a.request == b.request;
}

// Errand results are compared by what identifies them; their records are the errand's own.
bool errand_equals(const session::AppEventErrandDone& a, const session::AppEventErrandDone& b)
{
    // The alternatives must match before anything else, because the std::get calls on `b` below
    // throw when it holds a different one.
    if (a.kind != b.kind || a.key != b.key || a.result.index() != b.result.index())
        return false;
    if (const auto* text = std::get_if<Result<std::string>>(&a.result)) {
        const auto& other = std::get<Result<std::string>>(b.result);
        if (text->has_value() != other.has_value())
            return false;
        // Two successes compare their texts, two failures only their error messages.
        return text->has_value() ? **text == *other : text->error().message() == other.error().message();
    }
    if (const auto* windows = std::get_if<session::AppEventUsageWindows>(&a.result)) {
        const auto& other = std::get<session::AppEventUsageWindows>(b.result);
        return windows->account == other.account && windows->number == other.number && windows->flags == other.flags;
    }
    if (const auto* overview = std::get_if<session::AppEventAccountsOverview>(&a.result))
        return overview->account == std::get<session::AppEventAccountsOverview>(b.result).account;
    // For the remaining alternatives, equal kind, key and alternative are enough; their contents
    // are not looked at.
    return true;
}

// This and the next two overloads serve the effects that have no operator== of their own. Overload
// resolution prefers them to the template below, which compares the rest with ==.
bool same(const EffectRsiCommand& a, const EffectRsiCommand& b)
{
    return a.data.continuing == b.data.continuing && run_state_equals(a.data.run, b.data.run) &&
           a.data.status == b.data.status;
}
bool same(const EffectAdvisorReply& a, const EffectAdvisorReply& b)
{
    return a.text == b.text && advice_equals(a.request, b.request);
}
bool same(const EffectErrandResult& a, const EffectErrandResult& b) { return errand_equals(a.errand, b.errand); }
template <class T>
bool same(const T& a, const T& b)
{
    return a == b;
}

// N is the position in AppEffect, not the action's number, and must be one without a payload type
// of its own. Texts, numbers and job move over; the action's other fields are dropped.
template <uint8_t N>
AppEffect slot_effect(UiAction&& action)
{
    return AppEffect(std::in_place_index<N>, EffectSlot<N>{std::move(action.texts), std::move(action.numbers),
                                                           std::move(action.job)});
}

std::string first_text(UiAction& action) { return action.texts.empty() ? std::string() : std::move(action.texts[0]); }

} // namespace

bool effect_equals(const AppEffect& a, const AppEffect& b)
{
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            // The equal index checked above makes this std::get succeed. Looking up by type works
            // because each position has its own type: EffectSlot carries its number for the
            // unnamed ones.
            return same(left, std::get<T>(b));
        },
        a);
}

// Action numbers on the left and effect positions on the right are separate numberings: action 20
// becomes effect 31, the rewind, while action 31 becomes effect 43. A changed number on either
// side must be matched here by hand. Actions without a row come back whole.
MappedAction ui_action_to_effect(UiAction action)
{
    switch (action.variant) {
    case 2:
        // A start without a job cannot make a turn, so the action is handed back unmapped and
        // ui_action_effect turns it into None.
        if (action.job)
            return AppEffect(EffectStartTurn{std::move(*action.job)});
        return action;
    case 19:
        return AppEffect(EffectRunShellCommand{first_text(action)});
    case 14: return slot_effect<14>(std::move(action)); // an extension command: the worker runs it
    case 20: return slot_effect<31>(std::move(action));
    case 25: return slot_effect<36>(std::move(action));
    case 26: return slot_effect<37>(std::move(action));
    case 31: return slot_effect<43>(std::move(action));
    case 32: return slot_effect<44>(std::move(action));
    case 38: return slot_effect<50>(std::move(action));
    case 39: return slot_effect<51>(std::move(action));
    case 40: return slot_effect<52>(std::move(action));
    case 41: return slot_effect<53>(std::move(action));
    case 60:
        return AppEffect(EffectOpenLink{first_text(action)});
    case 61:
        return AppEffect(EffectBooksFollowUp{std::move(action.texts)});
    case 62: return slot_effect<26>(std::move(action));
    case 78: return slot_effect<EFFECT_ASK_ADVISOR>(std::move(action));
    case 64: return slot_effect<27>(std::move(action));
    case 65:
        // An action that carries no data still becomes the command, with default fields.
        return AppEffect(EffectRsiCommand{action.rsi ? std::move(*action.rsi) : RsiCommandData{}});
    case 66: return slot_effect<29>(std::move(action));
    case 67: return slot_effect<30>(std::move(action));
    default:
        return action;
    }
}

AppEffect ui_action_effect(UiAction action)
{
    MappedAction mapped = ui_action_to_effect(std::move(action));
    if (auto* effect = std::get_if<AppEffect>(&mapped))
        return std::move(*effect);
    return EffectNone{};
}

AppEffect::AppEffect(const AppEffect& other) = default;
AppEffect::AppEffect(AppEffect&& other) noexcept = default;
AppEffect& AppEffect::operator=(const AppEffect& other) = default;
AppEffect& AppEffect::operator=(AppEffect&& other) noexcept = default;
AppEffect::~AppEffect() = default;

// These are effect positions, not action numbers. Among them are starting (2) and stopping (3) a
// turn, a new conversation (17), a resumed session (18), a rewind (31), a model switch (64) and
// quitting (75). A position not listed leaves the side job running, so a new effect that must end
// it has to be added.
bool effect_ends_side_jobs(const AppEffect& effect)
{
    switch (effect.index()) {
    case 2: case 3: case 12: case 17: case 18: case 28: case 31: case 43: case 64: case 75:
        return true;
    default:
        return false;
    }
}

} // namespace quarnel::app
