// state/peers/pane_subscriber.h: the body of "quarnel-peer-signal", a session's long-lived
// `peer.subscribe` connection to the drovik mux: on a `peer.signal` for this session it reads the
// inbox at once instead of waiting for the next scan. After a failure it parks until woken (the
// inbox or the peers changed, or its owner stops it). The control is shared by the thread and
// its owner; the inbox take by every reader of the session's inbox.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/peers/inbox.h"
#include "state/peers/pane_rpc.h"

namespace quarnel::state {

struct PeerHub;

// The running flag and the park of one subscriber. Any thread.
class SubscriberControl {
public:
    bool running() const { return m_running.load(); }
    // Clears the running flag and wakes the thread; it ends at its next look at the flag.
    void stop();
    // Ends a park (or makes the next one return at once).
    void unpark();
    // Waits until unparked or stopped.
    void park();

private:
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_unparked = false;
};

// The once-only cell of the session's subscriber, shared with whoever ends the session.
struct SignalSubscriberSlot {
    std::mutex mutex;
    std::shared_ptr<SubscriberControl> control;
};

// Takes `control` when the slot is empty; a slot that holds a subscriber already keeps it, and
// the new one is stopped at once (a session never has two). True when the slot took it.
bool signal_subscriber_offer(SignalSubscriberSlot& slot, const std::shared_ptr<SubscriberControl>& control);
// Wakes the slot's subscriber, if any.
void signal_subscriber_unpark(SignalSubscriberSlot& slot);

// Hands the letters found to the front end; false when it has gone.
using LettersPost = std::function<bool(std::vector<InboxLetter> letters)>;

// What the thread is made with; `host` is the session's pane host as detected at the start.
struct PaneSubscriberBundle {
    std::shared_ptr<PeerHub> hub;
    std::shared_ptr<SeenLetters> seen;
    PaneHost host;
    std::string sid;
    std::shared_ptr<SubscriberControl> control;
    LettersPost post;
};

// A line longer than this without a newline is dropped.
inline constexpr size_t SUBSCRIBER_LINE_MAX = 4095;

// The new letters of this session's inbox, each handed on once across the session's readers.
std::vector<InboxLetter> inbox_letters_take(PeerHub& hub, SeenLetters& seen);

// Whether a line of the subscription is the mux's `peer.signal` for `sid`.
bool pane_signal_line_for(std::string_view line, std::string_view sid);
// Whether a line of the subscription is an error answer (no "method", an "error" member).
bool pane_subscription_error_line(std::string_view line);

// The thread body; returns when the control is stopped, the source is not the drovik mux, or the
// front end has gone.
void pane_signal_subscriber(PaneSubscriberBundle bundle);

} // namespace quarnel::state
