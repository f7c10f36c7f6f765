// state/peers/pane_presence.cpp: following the status record into the peers presence.
#include "state/peers/pane_presence.h"

#include "platform/wall_clock.h"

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

} // namespace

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
    if (m_record && !snapshot.peer_session_id.empty() && snapshot.peer_session_id != m_record->session_id &&
        !m_record->session_id.empty())
        (void)m_files.move(m_record->session_id, snapshot.peer_session_id);
    next.session_id = snapshot.peer_session_id;
    next.model = snapshot.model;
    next.account = snapshot.account;
    next.doing = snapshot.doing;
    next.role = snapshot.role;
    next.tokens = snapshot.tokens;
    next.context_percent = snapshot.context_known ? std::optional<uint8_t>(snapshot.context_percent) : std::nullopt;
    if (!m_record || presence_state_kind(m_record->state) != presence_state_kind(snapshot.state))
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
