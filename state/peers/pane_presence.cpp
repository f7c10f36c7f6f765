// state/peers/pane_presence.cpp: following the status record into the peers presence.
#include "state/peers/pane_presence.h"

#include "platform/file.h"
#include "platform/wall_clock.h"
#include "state/fs/atomic_write.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/registration.h"

#include <chrono>

namespace quarnel::state {
namespace {

int presence_state_kind(PaneAgentState state) {
    switch (state) {
    case PaneAgentState::AwaitingDecision:
    case PaneAgentState::AwaitingAnswer:
        return 0;
    case PaneAgentState::Idle:
        return 1;
    case PaneAgentState::Working:
        return 2;
    }
    return 1;
}

PeerStatus peer_status_of(PaneAgentState state)
{
    switch (state) {
    case PaneAgentState::AwaitingDecision:
    case PaneAgentState::AwaitingAnswer:
        return PeerStatus::Blocked;
    case PaneAgentState::Idle:
        return PeerStatus::Idle;
    case PaneAgentState::Working:
        return PeerStatus::Busy;
    }
    return PeerStatus::Idle;
}

// The record and the mailbox follow the session to its new id; the hub's lock is held.
void hub_session_move(PeerHub& hub, const std::string& to)
{
    const std::string from = hub.sid;
    hub.sid = to;
    if (!hub.registered)
        return;
    if (!from.empty())
        (void)platform::remove_file(hub.peers_dir / "live" / from);
    const std::filesystem::path mailbox = peer_mailbox_dir(hub.peers_dir, to);
    for (const char* sub : {"tmp", "new", "cur"})
        (void)platform::create_directories(mailbox / sub, 0700);
    named_marker_set(mailbox, hub.named ? NamedMarker::On : NamedMarker::Off);
    (void)write_file_atomic(mailbox / "name", hub.own.name);
    // The record published under the new id is judged by the lock on the new mailbox.
    if (hub.alive_sid != to) {
        hub.alive_lock = peer_alive_lock_take(mailbox);
        hub.alive_sid = hub.alive_lock ? to : std::string();
    }
}

} // namespace

PresenceFiles presence_files_for_hub(std::shared_ptr<PeerHub> hub)
{
    PresenceFiles files;
    files.now_ms = [] { return platform::unix_time_millis(); };
    files.move = [hub](const std::string&, const std::string& to) -> Result<void> {
        const std::lock_guard lock(hub->mutex);
        if (!hub->closed && !to.empty() && to != hub->sid)
            hub_session_move(*hub, to);
        return {};
    };
    files.write = [hub](const PresenceRecord& record) -> Result<void> {
        const std::lock_guard lock(hub->mutex);
        if (hub->closed)
            return {};
        if (!record.session_id.empty() && record.session_id != hub->sid)
            hub_session_move(*hub, record.session_id);
        PeerPresence& own = hub->own;
        if (!record.model.empty())
            own.model = record.model;
        own.account = record.account;
        own.doing = doing_clip(record.doing);
        own.role = role_clip(record.role);
        own.tok = record.tokens;
        own.ctx = record.context_percent;
        if (own.ctx && *own.ctx > 100)
            own.ctx = 100;
        own.state = peer_status_of(record.state);
        own.since = record.since_ms;
        if (!hub->registered)
            return {};
        return presence_publish_local(*hub, platform::unix_time_millis());
    };
    return files;
}

PresenceFiles presence_files_default() {
    PresenceFiles files;
    files.write = [](const PresenceRecord&) -> Result<void> {
        return std::unexpected(Error::not_available("writing the peers presence"));
    };
    files.move = [](const std::string&, const std::string&) -> Result<void> {
        return std::unexpected(Error::not_available("moving a peers mailbox"));
    };
    files.now_ms = [] { return platform::unix_time_millis(); };
    return files;
}

void PresenceUpdater::presence_update(const AgentStatusSnapshot& snapshot) {
    uint64_t now = m_files.now_ms();
    PresenceRecord next = m_record.value_or(PresenceRecord{});
    // An empty id (none known yet) never moves the record: it keeps the last one.
    const bool new_id =
        !snapshot.peer_session_id.empty() && (!m_record || snapshot.peer_session_id != m_record->session_id);
    if (m_record && new_id && !m_record->session_id.empty())
        (void)m_files.move(m_record->session_id, snapshot.peer_session_id);
    if (!snapshot.peer_session_id.empty())
        next.session_id = snapshot.peer_session_id;
    next.model = snapshot.model;
    next.account = snapshot.account;
    next.doing = snapshot.doing;
    next.role = snapshot.role;
    next.tokens = snapshot.tokens;
    next.context_percent = snapshot.context_known ? std::optional<uint8_t>(snapshot.context_percent) : std::nullopt;
    if (!m_record || new_id || presence_state_kind(m_record->state) != presence_state_kind(snapshot.state))
        next.since_ms = now;
    next.state = snapshot.state;
    if (m_record && next == *m_record)
        return;
    m_record = next;
    (void)m_files.write(next);
}

PresenceCallback presence_callback(std::shared_ptr<PresenceUpdater> updater) {
    return [updater](const AgentStatusSnapshot& snapshot) { updater->presence_update(snapshot); };
}

} // namespace quarnel::state
