// state/peers/relay_snapshot.h: one read-only snapshot of the sessions a relay knows, asked
// without registering a session (`peers` command), and the local-only snapshot; blocking, on the
// caller's thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "state/env_source.h"
#include "state/peers/presence.h"
#include "state/peers/relay_readers.h"
#include "state/peers/relay_route_settings.h"
#include "state/peers/remote_table.h"

namespace quarnel::state {

struct PeerSnapshot {
    std::string deck;
    std::string deck_name;
    std::string machine;
    std::vector<PeerPresence> local; // in peer order
    RemotePeerTable table;
    RelayDecks decks;
    bool operator==(const PeerSnapshot&) const = default;
};

struct RelaySnapshotNotQueried {};
struct RelaySnapshotFailed {
    std::string error;
};
using RelaySnapshotOutcome = std::variant<RelaySnapshotNotQueried, RelaySnapshotFailed, PeerSnapshot>;

inline constexpr std::string_view RELAY_SNAPSHOT_REQUEST = R"({"op":"snapshot"})";

// Through the pane relay's local socket, within 3 seconds.
Result<PeerSnapshot> pane_relay_snapshot(std::string_view pipe_path);
// Through the custom relay (settings, connection and authentication within 3 seconds).
Result<PeerSnapshot> custom_relay_snapshot(const RelayConfig& config, const EnvSource& env);
Result<PeerSnapshot> relay_snapshot_parse(std::string_view line, uint64_t now_ms);
PeerSnapshot peer_snapshot_from_local(std::vector<PeerPresence> local);

// A stable sort in peer order (peer_order_less: by name, then by sid).
void peer_presences_sort(std::vector<PeerPresence>& list);

} // namespace quarnel::state
