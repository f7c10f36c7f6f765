// state/peers/relay_link.h: the relay route in force (`RelayLink`): its identity and what the
// relay sessions of its two sides learned, behind the link's one mutex. Any thread, under the
// lock; the lock order is the hub's lock before the link's, the link's before a queue's.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ai/relay/channel.h"
#include "ai/relay/relay_url.h"
#include "platform/local_socket.h"
#include "state/peers/presence.h"
#include "state/peers/relay_readers.h"
#include "state/peers/relay_route_settings.h"

namespace quarnel::state {

enum class RelaySide : uint8_t { Native = 0, Pane = 1 };

// Where a side's lines go: nowhere, the queue of its relay connection, or the pane relay's
// socket (written under the link's lock, one whole line at a time).
using RelayOutboundSlot =
    std::variant<std::monostate, std::shared_ptr<ai::relay::RelayOutbound>, std::shared_ptr<platform::LocalSocket>>;

struct WhoamiBlock {
    std::string address;
    std::string deck;
    std::string deck_name;
    std::string machine;
    bool operator==(const WhoamiBlock&) const = default;
};

struct RelayPending {
    std::string id;
    RelaySide side = RelaySide::Native;
};

struct RelayAnswer {
    enum class Kind : uint8_t { Ack, Refused, Disconnected };
    Kind kind = Kind::Ack;
    std::string reason; // Refused only
    bool operator==(const RelayAnswer&) const = default;
};

struct RelaySideState {
    RelayOutboundSlot slot;
    WhoamiBlock whoami;
    RelayDecks decks;
    std::vector<PeerPresence> native_records;   // native side
    std::vector<RemotePeerEntry> pane_records; // pane side
    bool reconnect = false;
    bool up = false;
    std::optional<std::string> final_stop;
};

struct RelayLink {
    std::mutex mutex;
    // Identity, set by the route.
    std::string address; // the pipe name, or the custom relay's URL text
    std::string pane_token;
    std::optional<ai::relay::RelaySettings> settings;
    PeersRemoteMode mode = PeersRemoteMode::Unset;
    // What the sessions learned.
    std::array<RelaySideState, 2> sides;
    std::string pane_own_sid;
    std::string published_record; // native side
    std::string published_sid;
    std::vector<RelayPending> pending;
    std::vector<std::pair<std::string, RelayAnswer>> answers;
    bool stop = false;
    // Advanced, and every waiter woken, when answers arrive or the link closes.
    uint32_t wake = 0;
    std::condition_variable woken;

    RelaySideState& side(RelaySide s) { return sides[static_cast<size_t>(s)]; }
    const RelaySideState& side(RelaySide s) const { return sides[static_cast<size_t>(s)]; }
};

// Advances the wake counter and wakes every waiter. Lock held.
void relay_link_wake(RelayLink& link);

} // namespace quarnel::state
