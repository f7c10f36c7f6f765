/*
 * Passes items from many producer threads to one receiver under a single mutex, in the order they
 * were sent. Producers count themselves in and out, so an empty queue whose count is zero reads as
 * disconnected.
 */
#include "session/task/task_queue.h"

namespace quarnel::session {

void TaskEventQueue::producer_add()
{
    std::lock_guard hold(m_lock);
    ++m_producers;
}

void TaskEventQueue::producer_done()
{
    {
        std::lock_guard hold(m_lock);
        if (m_producers > 0)
            --m_producers;
    }
    m_wake.notify_all();
}

bool TaskEventQueue::send(TaskQueueItem item)
{
    {
        std::lock_guard hold(m_lock);
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
    }
    m_wake.notify_all();
    return true;
}

TaskEventQueue::Recv TaskEventQueue::recv(TaskQueueItem& out, std::chrono::milliseconds wait)
{
    std::unique_lock hold(m_lock);
    m_wake.wait_for(hold, wait, [&] { return !m_items.empty() || m_producers == 0; });
    // Items win over the disconnect: what was queued before the last producer left is still handed
    // out, one per call, before Disconnected is returned.
    if (!m_items.empty()) {
        out = std::move(m_items.front());
        m_items.pop_front();
        return Recv::Item;
    }
    return m_producers == 0 ? Recv::Disconnected : Recv::Timeout;
}

void TaskEventQueue::close()
{
    std::lock_guard hold(m_lock);
    m_closed = true;
    m_items.clear();
}

bool TaskEventQueue::closed()
{
    std::lock_guard hold(m_lock);
    return m_closed;
}

} // namespace quarnel::session
