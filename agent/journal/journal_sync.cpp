/*
 * Counts sync requests against completed ones, so a single background thread can serve a burst
 * with one flush. The thread starts at the first request and sleeps on the condition variable
 * between rounds. Its errors wait in one slot until the next request or wait takes them.
 */
#include "agent/journal/journal_sync.h"

#include "platform/thread_start.h"

namespace quarnel::agent {

Result<void> SyncCell::flush_now()
{
    std::lock_guard flush_lock(m_flush_mutex);
    return m_flush();
}

Result<void> SyncCell::request()
{
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            return {};
        start = !m_started;
        m_started = true;
    }
    if (start) {
        // The captured shared pointer keeps the cell alive for as long as the detached thread
        // runs, so the cell must be owned by a shared_ptr.
        auto started = platform::thread_start_detached("journal-sync", JOURNAL_SYNC_STACK,
                                                       [cell = shared_from_this()] { cell->loop(); });
        if (!started) {
            {
                std::lock_guard lock(m_mutex);
                // Lets the next request try again, and keeps stop from waiting for a thread that
                // never ran.
                m_started = false;
            }
            return flush_now();
        }
    }
    std::optional<Error> taken;
    {
        std::lock_guard lock(m_mutex);
        ++m_requested;
        taken.swap(m_stored);
    }
    m_changed.notify_all();
    if (taken)
        return std::unexpected(std::move(*taken));
    return {};
}

void SyncCell::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_completed < m_requested) {
            // Read before unlocking: with 3 requested, one flush completes 3; a fourth arriving
            // meanwhile leaves 3 < 4 and causes another round.
            const uint64_t target = m_requested;
            lock.unlock();
            Result<void> outcome = flush_now();
            lock.lock();
            m_completed = target;
            // The first untaken error is kept; later ones are dropped.
            if (!outcome && !m_stored)
                m_stored = outcome.error();
            m_changed.notify_all();
        }
        if (m_shutdown) {
            m_finished = true;
            m_changed.notify_all();
            return;
        }
        m_changed.wait(lock, [&] { return m_completed < m_requested || m_shutdown; });
    }
}

Result<void> SyncCell::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_completed >= m_requested || m_finished; });
    std::optional<Error> taken;
    taken.swap(m_stored);
    if (taken)
        return std::unexpected(std::move(*taken));
    return {};
}

void SyncCell::stop()
{
    std::unique_lock lock(m_mutex);
    m_shutdown = true;
    m_changed.notify_all();
    // Without a thread nothing would set m_finished, and this would block forever.
    if (m_started)
        m_changed.wait(lock, [&] { return m_finished; });
}

} // namespace quarnel::agent
