// session/app_event.cpp: the UI's event channel.
#include "session/app_event.h"

namespace quarnel::session {

bool AppEventChannel::push(AppEvent event) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(event));
    }
    m_ready.notify_one();
    return true;
}

std::optional<AppEvent> AppEventChannel::pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
    if (m_queue.empty())
        return std::nullopt;
    AppEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

std::optional<AppEvent> AppEventChannel::try_pop() {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    AppEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

void AppEventChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> app_event_channel() {
    auto channel = std::make_shared<AppEventChannel>();
    return {channel, AppEventSender(channel)};
}

} // namespace quarnel::session
