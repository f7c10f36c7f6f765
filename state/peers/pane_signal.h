// state/peers/pane_signal.h: the wake-up a sender asks the drovik mux to give a recipient's pane
// after writing its letter (`peer.mail`), the subscription line of the recipient's side, and the
// texts of a signal's outcome. The letter itself never travels through the pane host. Any thread;
// `pane_signal_deliver` says how it uses the hub's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/peers/pane_rpc.h"

namespace quarnel::state {

struct PeerHub;

// The `peer.mail` request line with request number n (newline included).
std::string pane_peer_mail_line(const PaneHost& host, uint64_t n, std::string_view to);
// The `peer.subscribe` request line with request number n (newline included).
std::string pane_subscribe_line(const PaneHost& host, uint64_t n, std::string_view session);

// What a `peer.mail` reply line says; MuxUnreachable for anything that is no usable answer.
SignalOutcome pane_mail_reply_outcome(std::string_view reply);

// Asks the mux to signal the pane of `to`; only the drovik mux is asked (any other host gives
// MuxUnreachable with nothing sent). The host's counter advances by one request.
SignalOutcome pane_peer_mail(PaneHost& host, std::string_view to);

// Signals `sids` through the hub's pane, at most one thread of a session at a time: a caller that
// finds a delivery in flight leaves its sids to that thread and gets nothing back. Entered with the
// hub's lock held in `lock`; returns with it released, never holding it across a pipe call. The
// outcomes of the sids in `wanted` come back (and stay in the hub's outcome map), in order.
std::vector<std::pair<std::string, SignalOutcome>> pane_signal_deliver(PeerHub& hub, std::unique_lock<std::mutex>& lock,
                                                                       std::vector<std::string> sids,
                                                                       const std::vector<std::string>& wanted);

// "signal delivered", "signal delivered to N subscribers", "signal: mux unreachable, the watcher
// will deliver", "signal: not subscribed, the watcher will deliver"; in the UI language where the
// calling thread translates.
std::string signal_outcome_text(SignalOutcome outcome);

// A copy of the session's sid, read under the hub's lock (taken here).
std::string peer_hub_sid(PeerHub& hub);

} // namespace quarnel::state
