#include "agent/permissions/asker.h"

#include <utility>

namespace quarnel::agent {

void permit_install_asker(SharedAskerSlot& slot, std::unique_ptr<PermissionAsker> asker)
{
    // Asked before the lock: an asker may take its own time to answer, and a question may be
    // open under the lock.
    const bool can_ask = asker && asker->can_ask();
    const bool installed = asker != nullptr;
    std::unique_ptr<PermissionAsker> replaced;
    {
        std::lock_guard lock(slot.m_lock);
        replaced = std::exchange(slot.m_asker, std::move(asker));
        // Stored under the lock, so two installs at once cannot leave one asker with the
        // other's flags.
        slot.m_can_ask.store(can_ask);
        slot.m_installed.store(installed);
    }
    // The old asker is released outside the lock, so its teardown cannot hold up a question.
}

PermissionAnswer shared_asker_ask(SharedAskerSlot& slot, const PermissionQuestion& question,
                                  const InterruptedTest& interrupted)
{
    std::lock_guard lock(slot.m_lock);
    if (!slot.m_asker)
        return PermissionAnswer::deny();
    return slot.m_asker->ask(question, interrupted);
}

} // namespace quarnel::agent
