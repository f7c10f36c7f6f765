// session/worker/event_sinks.h: event sinks: closures that own their own clone of the UI
// channel's sender and post one kind of app event when called. A sink comes with two entry points
// of the same effect: the call, which may be made many times, and `once`, after which the sink
// has let go of its sender. Any thread; a sink called after the UI has gone does nothing visible.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "session/app_event_sender.h"

namespace quarnel::session {

template <class Make>
class EventSink {
public:
    EventSink(AppEventSender sender, Make make) : m_sender(std::move(sender)), m_make(std::move(make)) {}

    // Posts the event made of the arguments; true when the UI side is gone (the event dropped),
    // and for a sink already used up.
    template <class... Args>
    bool operator()(Args&&... args) const
    {
        if (!m_sender)
            return true;
        return app_event_post(*m_sender, m_make(std::forward<Args>(args)...));
    }
    // Posts once and lets go of the sender.
    template <class... Args>
    bool once(Args&&... args)
    {
        const bool gone = (*this)(std::forward<Args>(args)...);
        m_sender.reset();
        return gone;
    }

private:
    std::optional<AppEventSender> m_sender;
    Make m_make;
};

template <class Make>
EventSink<Make> event_sink(AppEventSender sender, Make make)
{
    return EventSink<Make>(std::move(sender), std::move(make));
}

} // namespace quarnel::session
