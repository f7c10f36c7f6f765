// agent/permissions/model_slots.h: the session's side-model slots (checker, judge, advisor and
// its fallback), how a slot changes and how changes made while the session runs reach it; the
// slots on the session's thread, the mailbox and the snapshot from any thread.
#pragma once

#include "agent/permissions/session.h"

#include <optional>
#include <string>

namespace quarnel::agent {

// Replaces the reference; a different one closes the slot's open session and clears its stamp.
void model_slot_set(ModelSlots& slots, ModelRole role, std::optional<std::string> reference);
inline void model_slot_set_checker(ModelSlots& s, std::optional<std::string> r) { model_slot_set(s, ModelRole::Checker, std::move(r)); }
inline void model_slot_set_judge(ModelSlots& s, std::optional<std::string> r) { model_slot_set(s, ModelRole::Judge, std::move(r)); }
inline void model_slot_set_advisor(ModelSlots& s, std::optional<std::string> r) { model_slot_set(s, ModelRole::Advisor, std::move(r)); }
inline void model_slot_set_advisor_fallback(ModelSlots& s, std::optional<std::string> r)
{
    model_slot_set(s, ModelRole::AdvisorFallback, std::move(r));
}

// Copies the references, the efforts and the model handle into the published snapshot.
void model_slots_publish(PermitSession& session);

// Takes over what the front end wrote into the mailbox; a mailbox with nothing changed changes
// and publishes nothing. A new checker drops the remembered checker verdicts.
void model_settings_take_pending(PermitSession& session);

// The latest side-model setting the front end wrote for the role, taken over yet or not; none
// when it wrote none. Any thread.
std::optional<PendingModelSlot> model_settings_latest(PendingModelSettings& mailbox, ModelRole role);

} // namespace quarnel::agent
