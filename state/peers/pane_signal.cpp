// state/peers/pane_signal.cpp: `peer.mail` and `peer.subscribe`, the reply's outcome and the
// one-deliverer-at-a-time signalling of a session's recipients.
#include "state/peers/pane_signal.h"

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "state/peers/peer_hub.h"

namespace quarnel::state {

namespace {

std::string peer_request_line(const PaneHost& host, uint64_t n, std::string_view method, std::string_view last_key,
                              std::string_view last_value)
{
    json::JsonWriter w;
    w.buffer.reserve(json::JSONW_FIRST_RESERVE);
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string_bytes(w, host.source + ":peer:" + std::to_string(n));
    json::jsonw_key(w, "method");
    json::jsonw_string(w, method);
    json::jsonw_key(w, "params");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "pane_id");
    json::jsonw_string_bytes(w, host.pane_id);
    json::jsonw_key(w, "source");
    json::jsonw_string_bytes(w, host.source);
    json::jsonw_key(w, "agent");
    json::jsonw_string(w, "quarnel");
    json::jsonw_key(w, last_key);
    json::jsonw_string_bytes(w, last_value);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    w.buffer.push_back('\n');
    return std::move(w.buffer);
}

// The "result" member of a `peer.mail` reply: Delivered, or the count of `told`; none (unreachable)
// for a `told` that is no integer or is negative.
enum class MailState : uint8_t { Unreachable, Delivered, Counted };

} // namespace

std::string pane_peer_mail_line(const PaneHost& host, uint64_t n, std::string_view to)
{
    return peer_request_line(host, n, "peer.mail", "to", to);
}

std::string pane_subscribe_line(const PaneHost& host, uint64_t n, std::string_view session)
{
    return peer_request_line(host, n, "peer.subscribe", "session", session);
}

SignalOutcome pane_mail_reply_outcome(std::string_view reply)
{
    const SignalOutcome unreachable{SignalKind::MuxUnreachable, 0};
    json::JsonReader reader(reply);
    if (!json::json_begin_object(reader))
        return unreachable;
    MailState state = MailState::Unreachable;
    int64_t told = 0;
    // Each step consumes bytes of the bounded reply or fails.
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return unreachable;
        if (!*key)
            break;
        if (json::json_key_equals(**key, "error"))
            return unreachable;
        if (!json::json_key_equals(**key, "result")) {
            if (!json::json_skip_value(reader))
                return unreachable;
            continue;
        }
        if (reader.peek() != '{') {
            if (!json::json_skip_value(reader))
                return unreachable;
            state = MailState::Delivered;
            continue;
        }
        (void)json::json_begin_object(reader);
        state = MailState::Delivered;
        for (;;) {
            auto inner = json::json_next_key(reader);
            if (!inner)
                return unreachable;
            if (!*inner)
                break;
            if (!json::json_key_equals(**inner, "told")) {
                if (!json::json_skip_value(reader))
                    return unreachable;
                continue;
            }
            auto value = json::json_read_i64(reader);
            if (!value || *value < 0)
                return unreachable;
            told = *value;
            state = MailState::Counted;
        }
    }
    switch (state) {
    case MailState::Unreachable:
        return unreachable;
    case MailState::Delivered:
        return {SignalKind::Delivered, 0};
    case MailState::Counted:
        if (told == 0)
            return {SignalKind::NotSubscribed, 0};
        return {SignalKind::DeliveredTo, static_cast<uint64_t>(told)};
    }
    return unreachable;
}

SignalOutcome pane_peer_mail(PaneHost& host, std::string_view to)
{
    if (host.source != PANE_SOURCE_DROVIK)
        return {SignalKind::MuxUnreachable, 0};
    const uint64_t n = host.counter == UINT64_MAX ? UINT64_MAX : host.counter + 1;
    host.counter = n;
    const std::optional<std::string> reply = pane_rpc_call(host, pane_peer_mail_line(host, n, to));
    if (!reply)
        return {SignalKind::MuxUnreachable, 0};
    return pane_mail_reply_outcome(*reply);
}

std::vector<std::pair<std::string, SignalOutcome>> pane_signal_deliver(PeerHub& hub, std::unique_lock<std::mutex>& lock,
                                                                       std::vector<std::string> sids,
                                                                       const std::vector<std::string>& wanted)
{
    std::vector<std::pair<std::string, SignalOutcome>> result;
    if (hub.signal_queue) {
        hub.signal_queue->insert(hub.signal_queue->end(), sids.begin(), sids.end());
        lock.unlock();
        return result;
    }
    if (sids.empty() || !hub.pane) {
        lock.unlock();
        return result;
    }
    PaneHost pane = std::move(*hub.pane);
    hub.pane.reset();
    hub.signal_queue.emplace();
    lock.unlock();
    // Bounded: each round signals a batch others queued while the last one ran.
    for (;;) {
        for (const std::string& sid : sids) {
            const SignalOutcome outcome = pane_peer_mail(pane, sid);
            const bool asked = std::find(wanted.begin(), wanted.end(), sid) != wanted.end();
            const bool recorded = std::any_of(result.begin(), result.end(), [&](const auto& r) { return r.first == sid; });
            if (asked && !recorded)
                result.emplace_back(sid, outcome);
        }
        lock.lock();
        if (hub.signal_queue && !hub.signal_queue->empty()) {
            sids = std::exchange(*hub.signal_queue, {});
            lock.unlock();
            continue;
        }
        break;
    }
    hub.signal_queue.reset();
    for (const auto& [sid, outcome] : result)
        hub.signal_outcomes[sid] = outcome;
    if (!hub.pane)
        hub.pane = std::move(pane);
    lock.unlock();
    return result;
}

std::string signal_outcome_text(SignalOutcome outcome)
{
    switch (outcome.kind) {
    case SignalKind::Delivered:
        return std::string(translate_ui_text("signal delivered"));
    case SignalKind::DeliveredTo:
        return translate_filled("signal delivered to {} subscribers", {std::to_string(outcome.count)});
    case SignalKind::MuxUnreachable:
        return std::string(translate_ui_text("signal: mux unreachable, the watcher will deliver"));
    case SignalKind::NotSubscribed:
        return std::string(translate_ui_text("signal: not subscribed, the watcher will deliver"));
    }
    return {};
}

std::string peer_hub_sid(PeerHub& hub)
{
    const std::lock_guard lock(hub.mutex);
    return hub.sid;
}

} // namespace quarnel::state
