// session/host_services.cpp: the process-wide clone of the latest event sender.
#include "session/host_services.h"

#include <mutex>
#include <utility>

namespace quarnel::session {
namespace {

std::mutex& sender_slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<session::AppEventSender>& sender_slot() {
    static std::optional<session::AppEventSender> slot;
    return slot;
}

} // namespace

void host_event_sender_store(std::optional<session::AppEventSender> sender) {
    std::optional<session::AppEventSender> old;
    {
        std::lock_guard lock(sender_slot_mutex());
        old = std::exchange(sender_slot(), std::move(sender));
    }
    // The old sender is released outside the lock.
}

std::optional<session::AppEventSender> host_event_sender() {
    std::lock_guard lock(sender_slot_mutex());
    return sender_slot();
}

} // namespace quarnel::session
