// ai/call_cancel_registry.h: which tool calls are running now and which of them the person
// cancelled, shared by the agent's thread, the front end and an extension host's threads. The
// lists change under one lock.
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
    // A stretch of calls starts: they are the calls in flight.
    void batch_start(std::span<const std::string> ids);
    // The stretch ended: its ids leave the cancelled list, nothing is in flight.
    void batch_end(std::span<const std::string> ids);

    // The person cancelled one call.
    void cancel(std::string_view id);

    bool cancelled(std::string_view id) const;
    std::vector<std::string> in_flight() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_in_flight; // under m_lock
    std::vector<std::string> m_cancelled; // under m_lock
};

} // namespace quarnel::ai
