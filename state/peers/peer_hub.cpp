// state/peers/peer_hub.cpp: the session's own record and its peer list.
#include "state/peers/peer_hub.h"

#include "platform/file.h"
#include "state/peers/peer_list.h"
#include "state/peers/relay_session.h"
#include "state/settings/permission_mode.h"

namespace quarnel::state {

// Publishes this session's presence record and reads back the list of its peers. A record is put
// together from the hub's own data, written to the peers directory and then handed to the relay
// link when there is one. The heartbeat joins both halves: it republishes a leased record that is
// due, then lists the peers afresh. Publishing expects the hub's mutex to be held already, while
// the refresh and the heartbeat lock it themselves and must not be called with it held.
std::optional<PermissionMode> peer_hub_mode(const PeerHub& hub)
{
    if (!hub.permission)
        return std::nullopt;
    return hub.permission->effective();
}

bool presence_leased(const HostIdentity& host)
{
    return host.host_word == LEASED_HOST_WORD && host.other_hosts_accepted;
}

Result<void> presence_publish_local(PeerHub& hub, uint64_t now_ms)
{
    PeerPresence record = hub.own;
    record.sid = hub.sid;
    record.mode = peer_hub_mode(hub);
    record.host = hub.host.host_word;
    const bool leased = presence_leased(hub.host);
    record.lease = leased ? now_ms + PRESENCE_LEASE_MS : 0;
    // A failure returns here, so the write time stays old and the relay is not told of a record
    // that was never stored.
    QUARNEL_TRY(presence_write(hub.peers_dir, hub.sid, record, "tmp"));
    if (leased)
        hub.last_leased_write = now_ms;
    // The relay hears of every change of the record too (the hub's lock before the link's).
    if (hub.relay_link)
        relay_publish_presence(*hub.relay_link, record);
    return {};
}

std::filesystem::path peer_mailbox_dir(const std::filesystem::path& peers_dir, std::string_view sid)
{
    return peers_dir / "box" / std::string(sid);
}

bool sid_names_one_folder(std::string_view sid)
{
    // The length 2 is needed: built from the literal alone, the view would end before the NUL and
    // let that byte through.
    return !sid.empty() && sid != "." && sid != ".." && sid.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

uint32_t dir_entry_count(const std::filesystem::path& dir)
{
    uint64_t count = 0;
    (void)platform::list_directory(dir, UINT32_MAX, [&](const platform::DirEntry&) {
        ++count;
        return true;
    });
    return static_cast<uint32_t>(count < UINT32_MAX ? count : UINT32_MAX);
}

std::vector<PeerPresence> peer_list_refresh(PeerHub& hub, uint64_t now_ms)
{
    const std::lock_guard lock(hub.mutex);
    std::vector<PeerPresence> listed = peers_list(hub.peers_dir, hub.sid, hub.host, now_ms);
    for (PeerPresence& record : listed) {
        if (!record.host.empty())
            hub.host.wsl_marker_seen = true;
        record.unread = dir_entry_count(peer_mailbox_dir(hub.peers_dir, record.sid) / "new");
    }
    hub.last_peers = listed;
    return listed;
}

std::optional<std::vector<PeerPresence>> peer_beat_cycle(PeerHub& hub, uint64_t now_ms)
{
    {
        const std::lock_guard lock(hub.mutex);
        if (hub.closed || !hub.registered)
            return std::nullopt;
        // A clock that stepped back gives 0 instead of wrapping to a huge elapsed time.
        const uint64_t elapsed = now_ms > hub.last_leased_write ? now_ms - hub.last_leased_write : 0;
        if (elapsed < PEER_BEAT_DUE_MS || !presence_leased(hub.host))
            return std::nullopt;
        // A failed write is tried again at the next due cycle.
        (void)presence_publish_local(hub, now_ms);
    }
    // Runs after the block has released the mutex, because the refresh locks the same
    // non-recursive one.
    return peer_list_refresh(hub, now_ms);
}

} // namespace quarnel::state
