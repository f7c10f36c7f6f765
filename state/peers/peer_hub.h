// state/peers/peer_hub.h: a session's shared peer state (`PeerHub`, one mutex), the publishing of
// its own presence record, and its peer list with unread counts. Any thread; each function says
// whether its caller holds the hub's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "state/peers/pane_rpc.h"
#include "state/peers/presence.h"
#include "state/peers/relay_route_settings.h"

namespace quarnel::state {

class PermissionModeCell;
struct RelayLink;

// Told of every letter delivered: the recipient's key, its label and its unread count.
using LetterObserver = std::function<void(std::string_view key, std::string_view label, uint32_t unread)>;

// Letters this session sent to one peer session and took from it.
struct PeerMailCounts {
    uint32_t sent = 0;
    uint32_t received = 0;
    bool operator==(const PeerMailCounts&) const = default;
};

struct PeerHub {
    std::mutex mutex;
    std::filesystem::path peers_dir;
    std::string sid;
    std::filesystem::path working_dir;
    // The session's record without mode, host and lease; the registration and the UI keep it.
    PeerPresence own;
    bool bridge_off = false; // the `peers_bridge` setting read as off
    HostIdentity host;
    std::shared_ptr<const PermissionModeCell> permission; // none: the session has no mode
    bool registered = false;
    bool closed = false;
    bool named = false; // the person chose the session's name
    // The lock on `box/<sid>/alive` held for as long as the session lives: a record whose lock is
    // free belongs to a session that is gone. `alive_sid` is the sid it was taken for.
    std::optional<platform::Fd> alive_lock;
    std::string alive_sid;
    uint64_t last_leased_write = 0;
    std::vector<PeerPresence> last_peers;
    // Letters sent lately: (recipient key, when), pruned by the rate rule.
    std::vector<std::pair<std::string, uint64_t>> sent_log;
    // By the peer's sid, for the `/peers` lines; never pruned.
    std::map<std::string, PeerMailCounts, std::less<>> mail_counts;
    uint32_t letter_counter = 0;
    LetterObserver letter_observer;
    // The drovik mux's pane this session runs in; absent while a delivery thread holds it.
    std::optional<PaneHost> pane;
    // Present exactly while a pane signal delivery is in flight: sids left for that thread.
    std::optional<std::vector<std::string>> signal_queue;
    // The outcome of the last signal given to each recipient.
    std::map<std::string, SignalOutcome> signal_outcomes;
    // The relay route in force and what chooses it. The epoch advances whenever the link is
    // replaced and at shut-down, so reports of a replaced link's threads are dropped; the
    // reconfiguration counter lets only the last of overlapping reconfigurations act.
    std::shared_ptr<RelayLink> relay_link;
    uint64_t relay_reconfig = 0;
    uint64_t relay_epoch = 0;
    bool relay_active = false;
    bool relay_stopped = false;
    PeersRemoteMode relay_mode = PeersRemoteMode::Unset;
    PeerRelayRoute relay_route = PeerRelayRoute::Unset;
    RelayConfig relay_config;
};

// The session's current mode from its permission cell; none without one. Lock held.
std::optional<PermissionMode> peer_hub_mode(const PeerHub& hub);

// Writes the session's record (its mode and host word added, a lease when other hosts share the
// directory) into `live`. Lock held.
Result<void> presence_publish_local(PeerHub& hub, uint64_t now_ms);

// peers directory / box / sid.
std::filesystem::path peer_mailbox_dir(const std::filesystem::path& peers_dir, std::string_view sid);

// Whether a session id names one folder under box/: any process may write a record into `live`,
// and a sid of "../x" or "/x" would lead letters, locks and removals out of the peers directory.
bool sid_names_one_folder(std::string_view sid);

// The number of entries of a folder, of any name and kind; 0 when it cannot be listed.
uint32_t dir_entry_count(const std::filesystem::path& dir);

// The session's peers with their unread counts; a copy stays in the hub. Takes the lock itself.
std::vector<PeerPresence> peer_list_refresh(PeerHub& hub, uint64_t now_ms);

// The presence heartbeat's cycle: when the session is registered and its leased record is due
// (15 s or more since the last leased write, and other hosts share the directory), republishes it
// and answers the fresh peer list; none when nothing was due. Takes the lock itself.
inline constexpr uint64_t PEER_BEAT_DUE_MS = 15'000;
std::optional<std::vector<PeerPresence>> peer_beat_cycle(PeerHub& hub, uint64_t now_ms);

// Whether the session's record carries a lease: a Windows session whose directory WSL sessions may
// share (they honour the lease). A session of this program's host word never leases: no other host
// bridges into its directory.
inline constexpr std::string_view LEASED_HOST_WORD = "windows";
bool presence_leased(const HostIdentity& host);

} // namespace quarnel::state
