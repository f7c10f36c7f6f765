// state/peers/relay_threads.h: the relay threads of a link ("quarnel-relay" for the native side,
// "quarnel-relay-pane" for the pane side), each running relay sessions one after another with
// back-off; the closing of a link; and the replacement of the link when the settings change
// ("quarnel-peer-reconfig"). Reports reach the UI only while their epoch is the hub's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/env_source.h"
#include "state/peers/relay_link.h"
#include "state/peers/relay_session.h"

namespace quarnel::state {

struct PeerHub;

// Posts an update to the terminal UI (as its peer event); the UI installs it with its sender.
using RelayPost = std::function<void(RelayUpdate)>;

// The thread body of one side: returns when the link is stopped or the side stops for good.
// `backoff_unit` is one second in the program (tests shorten it).
void relay_thread_run(PeerHub& hub, RelayLink& link, RelaySide side, const RelayReport& report,
                      std::chrono::milliseconds backoff_unit = std::chrono::seconds(1));

// "⊠ {id} did not reach its reader through the relay: {reason}" (Russian when the UI is), both
// values made display-safe.
std::string relay_undelivered_text(const RelayUndelivered& undelivered);

// Stops the link: "bye" on each side, both slots released, every waiter woken.
void relay_link_close(RelayLink& link);

// Starts the native side's thread, and the pane side's when the link has a pane token.
void relay_threads_start(const std::shared_ptr<PeerHub>& hub, const std::shared_ptr<RelayLink>& link, uint64_t epoch,
                         RelayPost post);
void relay_report_if_current(RelayUpdate update, uint64_t epoch, PeerHub& hub, const RelayPost& post);

// Replaces the hub's link when the route's identity changed (only the last of overlapping
// calls acts); before the session's registration it only stores the values.
void relay_reconfigure(RelayPost post, std::optional<RelayConfig> config, PeersRemoteMode mode, PeerRelayRoute route,
                       const std::shared_ptr<PeerHub>& hub, const EnvSource& env);

// At the session's registration: marks the relay active, builds the first link from the
// stored mode, route and configuration and starts its threads.
void relay_registration_start(const std::shared_ptr<PeerHub>& hub, RelayPost post, const EnvSource& env);
// At shut-down: later reports are dropped, a reconfiguration in flight ends without effect, and
// the link in force is closed.
void relay_shutdown(PeerHub& hub);

} // namespace quarnel::state
