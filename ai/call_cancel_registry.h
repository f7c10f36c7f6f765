// ai/call_cancel_registry.h: which tool calls are running now and which of them the person
// cancelled, shared by the agent's thread, the front end and an extension host's threads. The
// lists change under one lock; the cancel-all flag is atomic.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

class CallCancelRegistry {
public:
    // A stretch of calls starts: they are the calls in flight; an earlier cancel-all is over.
    void batch_start(std::span<const std::string> ids);
    // The stretch ended: its ids leave the cancelled list, nothing is in flight, cancel-all is over.
    void batch_end(std::span<const std::string> ids);

    // The person cancelled one call, or every call in flight.
    void cancel(std::string_view id);
    void cancel_all();

    bool cancelled(std::string_view id) const;
    bool cancel_all_set() const { return m_cancel_all.load(); }
    std::vector<std::string> in_flight() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_in_flight; // under m_lock
    std::vector<std::string> m_cancelled; // under m_lock
    std::atomic<bool> m_cancel_all{false};
};

} // namespace quarnel::ai
