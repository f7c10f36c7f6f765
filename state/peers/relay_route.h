// state/peers/relay_route.h: which relay route a session uses (none, the drovik pane relay or a
// custom relay) as a new `RelayLink`, and whether two links are the same route. Any thread.
#pragma once

#include <memory>
#include <optional>

#include "state/env_source.h"
#include "state/peers/relay_link.h"
#include "state/peers/relay_route_settings.h"

namespace quarnel::state {

struct PeerHub;

// None for mode or route off, an unusable custom configuration (the reason is dropped here: the
// `peers` command and the settings window show it) or a drovik route outside the mux.
std::shared_ptr<RelayLink> relay_link_for_settings(PeersRemoteMode mode, PeerRelayRoute route,
                                                   const std::optional<RelayConfig>& config, const EnvSource& env);
std::shared_ptr<RelayLink> relay_link_new_custom(ai::relay::RelaySettings settings, PeersRemoteMode mode);
// Same object, or equal modes, addresses, tokens and settings. Takes each link's lock in turn,
// never both together.
bool relay_link_same(RelayLink& a, RelayLink& b);
// Takes the hub's lock.
uint64_t relay_epoch_get(PeerHub& hub);

} // namespace quarnel::state
