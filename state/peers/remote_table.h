// state/peers/remote_table.h: the peers reachable through the relay (`RemotePeerTable`), built on
// demand from what the link's sessions learned, with this machine's peers and the session itself
// left out; pure over its inputs, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/peers/presence.h"
#include "state/peers/relay_readers.h"

namespace quarnel::state {

struct PeerHub;
struct RelayLink;

struct RemotePeerRow {
    std::string host; // "local", or "remote:" deck "/" machine
    std::string host_alias;
    std::string sid;
    std::string address;
    std::string native;
    std::string agent;
    std::string name;
    std::string state;
    std::string cwd;
    std::string branch;
    std::string title;
    std::string doing;
    std::optional<PeerPresence> presence;
    bool operator==(const RemotePeerRow&) const = default;
};

struct NativeRelayNotice {
    enum class Kind : uint8_t { None, Reconnecting, StoppedForGood };
    Kind kind = Kind::None;
    std::string reason;
    bool operator==(const NativeRelayNotice&) const = default;
};

struct RemotePeerTable {
    std::string deck;
    std::string deck_name;
    std::string machine;
    std::vector<RemotePeerRow> rows;
    NativeRelayNotice notice;
    RelayDecks decks;
    bool operator==(const RemotePeerTable&) const = default;
};

// Empty without a link. Takes the hub's lock to copy, then the link's for the build.
RemotePeerTable remote_peer_table_for_hub(PeerHub& hub);
// This session's machine on the relay: a side's whoami, else the machine part of its address. Link's
// lock held.
std::string relay_link_machine(const RelayLink& link);
RemotePeerTable remote_peer_table_build(RelayLink& link, const PeerPresence& own, const std::vector<PeerPresence>& local,
                                        uint64_t now_ms);

// The row steps, shared with the snapshot of the `peers` command.
bool lease_live(uint64_t lease, uint64_t now_ms);
// Takes the candidate that belongs to the entry out of the list, when there is one.
std::optional<PeerPresence> remote_row_pair(const RemotePeerEntry& entry, std::vector<PeerPresence>& candidates);
RemotePeerRow remote_row_build(const RemotePeerEntry& entry, std::optional<PeerPresence> presence);
RemotePeerRow remote_row_from_presence(PeerPresence presence);
// Host, then rows with a presence first, then the presence's name, then the address.
bool remote_row_order(const RemotePeerRow& a, const RemotePeerRow& b);
void remote_rows_sort(std::vector<RemotePeerRow>& rows);
void remote_rows_clear_foreign_roles(RemotePeerTable& table);

// Folders compare equal as written, or through their drive form (C:\x and /mnt/c/x).
std::optional<std::string> folder_key(std::string_view folder);
bool same_folder(std::string_view a, std::string_view b);

struct PeerHostParts {
    std::string deck;
    std::string machine;
};
PeerHostParts peer_host_parts(const RemotePeerTable& table, std::string_view host);
bool peer_is_other_deck(const RemotePeerTable& table, std::string_view host);

} // namespace quarnel::state
