// state/peers/pane_subscriber.cpp: the pane signal subscriber.
#include "state/peers/pane_subscriber.h"

#include <array>

#include "json/reader.h"
#include "platform/local_socket.h"
#include "platform/wall_clock.h"
#include "state/peers/pane_signal.h"
#include "state/peers/peer_hub.h"

namespace quarnel::state {

namespace {

// Holds a subscription to the pane host open and turns a signal for the session into an early
// inbox read. pane_signal_subscriber loops over connections; subscription_run sends the subscribe
// line, splits the incoming bytes into lines, sorts them with the two line checks and passes new
// letters to the post callback. SubscriberControl is shared with other threads: its flag ends the
// loop and its park holds the thread between connections. SignalSubscriberSlot keeps the first
// control offered, through which others wake the thread.
constexpr size_t READ_PIECE = 512;
// Reads wait this long at a time, so a stop is seen soon while the connection is quiet.
constexpr int READ_WAIT_MS = 250;

// Tells the loop what comes next: Stopped leaves it, Failed parks, Normal reconnects at once if a
// signal came and parks otherwise.
enum class ConnectionEnd : uint8_t { Normal, Failed, Stopped };

} // namespace

void SubscriberControl::stop()
{
    // The flag is cleared before unpark takes the mutex, so a thread about to wait either sees it
    // cleared or gets the notification; without that lock the wake could fall between its test and
    // its wait.
    m_running = false;
    unpark();
}

void SubscriberControl::unpark()
{
    {
        const std::lock_guard lock(m_mutex);
        m_unparked = true;
    }
    m_wake.notify_all();
}

void SubscriberControl::park()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_unparked || !m_running; });
    // Uses up the wake under the same lock. Several unparks before one park count as one, and the
    // next park waits again.
    m_unparked = false;
}

bool signal_subscriber_offer(SignalSubscriberSlot& slot, const std::shared_ptr<SubscriberControl>& control)
{
    {
        const std::lock_guard lock(slot.mutex);
        if (!slot.control) {
            slot.control = control;
            return true;
        }
    }
    // Runs after the slot's lock is released, so the slot's mutex is never held while the
    // control's mutex is taken.
    control->stop();
    return false;
}

void signal_subscriber_unpark(SignalSubscriberSlot& slot)
{
    // The copied pointer keeps the control alive once the slot's lock is gone.
    std::shared_ptr<SubscriberControl> control;
    {
        const std::lock_guard lock(slot.mutex);
        control = slot.control;
    }
    if (control)
        control->unpark();
}

std::vector<InboxLetter> inbox_letters_take(PeerHub& hub, SeenLetters& seen)
{
    return inbox_read_local(hub, seen, platform::unix_time_millis());
}

bool pane_subscription_error_line(std::string_view line)
{
    json::JsonReader reader(line);
    if (!json::json_begin_object(reader))
        return false;
    bool error = false;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return error;
        // A "method" member marks a notification, so the line is no error answer even if an
        // "error" came before it. A line that does not parse to its end is no error either.
        if (json::json_key_equals(**key, "method"))
            return false;
        if (json::json_key_equals(**key, "error"))
            error = true;
        if (!json::json_skip_value(reader))
            return false;
    }
}

bool pane_signal_line_for(std::string_view line, std::string_view sid)
{
    json::JsonReader reader(line);
    if (!json::json_begin_object(reader))
        return false;
    // The members may come in either order, so both findings are kept until the object closes. A
    // missing "method", "params" or "to" leaves its flag false.
    bool is_signal = false;
    bool for_sid = false;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return is_signal && for_sid;
        if (json::json_key_equals(**key, "error"))
            return false;
        if (json::json_key_equals(**key, "method")) {
            auto method = json::json_read_string(reader);
            if (!method)
                return false;
            is_signal = json::json_key_equals(*method, "peer.signal");
            continue;
        }
        if (json::json_key_equals(**key, "params")) {
            if (!json::json_begin_object(reader))
                return false;
            for (;;) {
                auto inner = json::json_next_key(reader);
                if (!inner)
                    return false;
                if (!*inner)
                    break;
                if (json::json_key_equals(**inner, "to")) {
                    auto to = json::json_read_string(reader);
                    if (!to)
                        return false;
                    for_sid = json::json_key_equals(*to, sid);
                } else if (!json::json_skip_value(reader)) {
                    return false;
                }
            }
            continue;
        }
        if (!json::json_skip_value(reader))
            return false;
    }
}

namespace {

// One connection: subscribe, then read signals until its end. `got_signal` tells the caller
// whether to reconnect at once.
ConnectionEnd subscription_run(PaneSubscriberBundle& bundle, const std::string& line, bool& got_signal)
{
    got_signal = false;
    auto socket = platform::LocalSocket::connect_same_user(bundle.host.pipe_path);
    if (!socket || !socket->write_all(line))
        return ConnectionEnd::Failed;
    std::string buffer;
    buffer.reserve(READ_PIECE);
    std::array<char, READ_PIECE> piece;
    while (bundle.control->running()) {
        auto n = socket->read_some(std::span<char>(piece.data(), piece.size()), READ_WAIT_MS);
        if (!n) {
            // A quiet connection is no failure: the timeout only leads back to the test of the
            // running flag.
            if (n.error().kind() == ErrorKind::TimedOut)
                continue;
            return ConnectionEnd::Failed;
        }
        if (*n == 0)
            return ConnectionEnd::Normal;
        buffer.append(piece.data(), *n);
        // One read may bring several lines or part of one; the unfinished rest stays in the buffer
        // for the next read.
        for (size_t newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
            const std::string one = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (pane_subscription_error_line(one))
                return ConnectionEnd::Failed;
            if (!pane_signal_line_for(one, bundle.sid))
                continue;
            // Letters are handed on once across the session's readers, so after a stop they are
            // left untaken rather than taken and lost.
            if (bundle.control->running()) {
                std::vector<InboxLetter> letters = inbox_letters_take(*bundle.hub, *bundle.seen);
                if (!letters.empty() && !bundle.post(std::move(letters))) {
                    bundle.control->stop();
                    return ConnectionEnd::Stopped;
                }
            }
            got_signal = true;
        }
        // Complete lines are already out, so the size is that of one unfinished line: 4095 bytes
        // are kept, 4096 are dropped.
        if (buffer.size() > SUBSCRIBER_LINE_MAX)
            buffer.clear();
    }
    return ConnectionEnd::Stopped;
}

} // namespace

void pane_signal_subscriber(PaneSubscriberBundle bundle)
{
    if (bundle.host.source != PANE_SOURCE_DROVIK || !bundle.hub || !bundle.seen || !bundle.control || !bundle.post)
        return;
    // Takes the number after the registration's counter, 41 giving 42; the largest value stays as
    // it is instead of wrapping to 0.
    const uint64_t n = bundle.host.counter == UINT64_MAX ? UINT64_MAX : bundle.host.counter + 1;
    const std::string line = pane_subscribe_line(bundle.host, n, bundle.sid);
    // Each round is one connection; a failed one parks until woken, so a mux that is gone costs
    // nothing until peers are active again.
    while (bundle.control->running()) {
        bool got_signal = false;
        const ConnectionEnd end = subscription_run(bundle, line, got_signal);
        if (end == ConnectionEnd::Stopped)
            break;
        if (end == ConnectionEnd::Normal && got_signal)
            continue;
        if (bundle.control->running())
            bundle.control->park();
    }
}

} // namespace quarnel::state
