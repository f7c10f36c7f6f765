// agent/journal/journal_sync.h: the cell a live session shares with its "journal-sync" thread,
// which makes the journal durable in the background and coalesces bursts of requests; the
// session's thread and the sync thread only.
#pragma once

#include "platform/error.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quarnel::agent {

inline constexpr size_t JOURNAL_SYNC_STACK = 0x10000;

class SyncCell : public std::enable_shared_from_this<SyncCell> {
public:
    // `flush` makes the journal durable; it runs on the sync thread, one call at a time.
    explicit SyncCell(std::function<Result<void>()> flush) : m_flush(std::move(flush)) {}

    // Asks for a sync, starting the thread at the first request. Returns the error of an earlier
    // background sync (once), or, when the thread cannot be started, the result of a sync run
    // here on the caller's thread.
    Result<void> request();
    // Blocks until every request so far is served; then returns and clears a stored error.
    Result<void> wait();
    // Serves what is outstanding, ends the thread and waits for it; later requests run nothing.
    void stop();

private:
    void loop();
    Result<void> flush_now();

    std::function<Result<void>()> m_flush;
    std::mutex m_flush_mutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_requested = 0;
    uint64_t m_completed = 0;
    std::optional<Error> m_stored;
    bool m_shutdown = false;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace quarnel::agent
