/*
 * Tracks tool calls in two lists under one mutex, so each method sees both lists whole:
 * batch_start replaces the ids in flight, and a cancelled id stays listed until a batch_end names
 * it.
 */
#include "ai/call_cancel_registry.h"

#include <algorithm>

namespace quarnel::ai {

void CallCancelRegistry::batch_start(std::span<const std::string> ids)
{
    const std::lock_guard hold(m_lock);
    m_in_flight.assign(ids.begin(), ids.end());
}

void CallCancelRegistry::batch_end(std::span<const std::string> ids)
{
    const std::lock_guard hold(m_lock);
    std::erase_if(m_cancelled, [&](const std::string& id) { return std::ranges::find(ids, id) != ids.end(); });
    m_in_flight.clear();
}

void CallCancelRegistry::cancel(std::string_view id)
{
    const std::lock_guard hold(m_lock);
    // The id need not be in flight, and cancelling it twice leaves one entry.
    if (std::ranges::find(m_cancelled, id) == m_cancelled.end())
        m_cancelled.emplace_back(id);
}

bool CallCancelRegistry::cancelled(std::string_view id) const
{
    const std::lock_guard hold(m_lock);
    return std::ranges::find(m_cancelled, id) != m_cancelled.end();
}

std::vector<std::string> CallCancelRegistry::in_flight() const
{
    const std::lock_guard hold(m_lock);
    return m_in_flight;
}

} // namespace quarnel::ai
