/*
 * Moves model settings from a locked mailbox into the session's slots, and from the slots into a
 * locked snapshot for other threads. The slots themselves are not locked here, so they must stay
 * on the session's thread.
 */
#include "agent/permissions/model_slots.h"

#include <utility>

namespace quarnel::agent {

void model_slot_set(ModelSlots& slots, ModelRole role, std::optional<std::string> reference)
{
    ModelSlot& slot = slots[role];
    // Setting the same reference again keeps the open session and the stamp.
    if (slot.reference != reference) {
        slot.open_session.reset();
        slot.stamp.reset();
    }
    slot.reference = std::move(reference);
}

void model_slots_publish(PermitSession& session)
{
    ModelSlotsSnapshot& snapshot = *session.published_models;
    const std::lock_guard lock(snapshot.lock);
    for (size_t i = 0; i < MODEL_ROLE_COUNT; ++i)
        snapshot.references[i] = session.model_slots.slots[i].reference;
    for (size_t i = 0; i < snapshot.efforts.size(); ++i)
        snapshot.efforts[i] = session.model_slots.slots[i].effort;
    snapshot.session_model = session.model_slots.session_model;
}

void model_settings_take_pending(PermitSession& session)
{
    std::array<std::optional<PendingModelSlot>, MODEL_ROLE_COUNT> taken;
    {
        const std::lock_guard lock(session.pending_models->lock);
        // Emptying the mailbox under the same lock means that a setting written later waits for
        // the next call instead of being lost.
        taken = std::exchange(session.pending_models->slots, {});
        // Remembered so that model_settings_latest can still answer once the slot has been
        // emptied.
        for (size_t i = 0; i < MODEL_ROLE_COUNT; ++i)
            if (taken[i])
                session.pending_models->taken[i] = taken[i];
    }
    for (size_t i = 0; i < MODEL_ROLE_COUNT; ++i) {
        if (!taken[i])
            continue;
        const auto role = ModelRole(i);
        // Must run before model_slot_set, which overwrites the old reference compared here. A
        // change of effort alone keeps the verdicts.
        if (role == ModelRole::Checker && session.model_slots[role].reference != taken[i]->reference) {
            // Verdicts of the old checker are not the new one's.
            std::erase_if(session.decisions, [](const RememberedDecision& remembered) {
                return remembered.decision.source == DecisionSource::Judge;
            });
        }
        model_slot_set(session.model_slots, role, taken[i]->reference);
        model_slots_publish(session);
        if (role != ModelRole::AdvisorFallback) {
            session.model_slots[role].effort = taken[i]->effort;
            model_slots_publish(session);
        }
    }
}

std::optional<PendingModelSlot> model_settings_latest(PendingModelSettings& mailbox, ModelRole role)
{
    const std::lock_guard lock(mailbox.lock);
    const size_t i = size_t(role);
    // A waiting setting is newer than the one last taken over, so it wins.
    return mailbox.slots[i] ? mailbox.slots[i] : mailbox.taken[i];
}

} // namespace quarnel::agent
