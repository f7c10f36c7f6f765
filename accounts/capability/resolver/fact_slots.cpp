/*
 * Reaches a single fact by its number, so callers can loop over all facts without naming members.
 * One switch maps the number to the member, and the test, copy and reset functions each hand it a
 * small visitor. Several facts values can go in together, which is how the copy sees the same
 * member on both sides.
 */
#include "accounts/capability/resolver/fact_slots.h"

namespace quarnel::accounts {

namespace {

// Calls `visit` with the same member of each given facts value.
template <class Visit>
void with_fact(FactKind kind, Visit&& visit, auto&... facts) {
    switch (kind) {
    case FactKind::InputLimit: visit(facts.input_limit...); return;
    case FactKind::ContextWindow: visit(facts.context_window...); return;
    case FactKind::OutputLimit: visit(facts.output_limit...); return;
    case FactKind::BudgetAccounting: visit(facts.budget_accounting...); return;
    case FactKind::AnswerLimit: visit(facts.answer_limit...); return;
    case FactKind::Continuation: visit(facts.continuation...); return;
    case FactKind::OutputControl: visit(facts.output_control...); return;
    case FactKind::ThinkingModes: visit(facts.thinking_modes...); return;
    case FactKind::Efforts: visit(facts.efforts...); return;
    case FactKind::BudgetControl: visit(facts.budget_control...); return;
    case FactKind::OffValue: visit(facts.off_value...); return;
    case FactKind::Verbosity: visit(facts.verbosity...); return;
    // Route has no member, so the visitor is not called: fact_held answers false, and taking or
    // clearing it changes nothing.
    case FactKind::Route: return;
    }
}

template <class T>
bool held(const ai::capability::FactValue<T>& fact) {
    return fact.state != ai::capability::FactValue<T>::State::Unknown;
}
template <class T>
bool held(const ai::capability::Control<T>& fact) {
    return fact.state != ControlState::Unknown;
}
bool held(const ai::capability::OffValue& fact) { return fact.state != ai::capability::OffValue::State::Unknown; }

} // namespace

bool fact_held(const NativeFacts& facts, FactKind kind) {
    bool result = false;
    with_fact(kind, [&](const auto& fact) { result = held(fact); }, facts);
    return result;
}

void fact_take(NativeFacts& to, const NativeFacts& from, FactKind kind) {
    with_fact(kind, [](auto& dst, const auto& src) { dst = src; }, to, from);
}

void fact_clear(NativeFacts& facts, FactKind kind) {
    // Assigning a freshly built value resets the payload along with the state, so no old names or
    // ranges linger.
    with_fact(kind, [](auto& fact) { fact = std::remove_cvref_t<decltype(fact)>{}; }, facts);
}

} // namespace quarnel::accounts
