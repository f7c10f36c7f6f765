// state/peers/pane_presence.h: the peers presence of a session kept in step with its status
// record; called on the status reporter's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/peers/pane_status.h"
#include "platform/error.h"

namespace quarnel::state {

// What other sessions on the machine see of this one.
struct PresenceRecord {
    std::string session_id;
    std::string model;
    std::string account;
    std::string doing;
    std::string role;
    uint64_t tokens = 0;
    std::optional<uint8_t> context_percent;
    PaneAgentState state = PaneAgentState::Idle;
    uint64_t since_ms = 0; // when the state's kind (idle, working, blocked) last changed

    bool operator==(const PresenceRecord&) const = default;
};

// Where the presence is kept; swappable so tests can watch it.
struct PresenceFiles {
    // Rewrites the presence file of the record's session.
    std::function<Result<void>(const PresenceRecord&)> write;
    // Moves a session's mailbox and presence to a new id.
    std::function<Result<void>(const std::string& from, const std::string& to)> move;
    std::function<uint64_t()> now_ms;
};

// Without a peers directory (one-shot runs, peers switched off) there are no presence files:
// writing and moving say so and the presence stays in memory.
PresenceFiles presence_files_default();

struct PeerHub;

// The presence of a session's `PeerHub`: each change is copied into the hub's own record and, once
// the session is registered, published; a new session id moves the record and the mailbox to it.
PresenceFiles presence_files_for_hub(std::shared_ptr<PeerHub> hub);

// The presence callback of the status reporter: follows a new peer session id (an empty one keeps
// the last), copies the snapshot's fields into the record (restarting `since` when the id or the
// state's kind changes) and rewrites the file only when something changed. Failures of the files are dropped: the next
// change tries again.
class PresenceUpdater {
public:
    explicit PresenceUpdater(PresenceFiles files = presence_files_default()) : m_files(std::move(files)) {}
    void presence_update(const AgentStatusSnapshot& snapshot);
    const std::optional<PresenceRecord>& record() const { return m_record; }

private:
    PresenceFiles m_files;
    std::optional<PresenceRecord> m_record;
};

// A presence callback for the reporter that owns an updater.
PresenceCallback presence_callback(std::shared_ptr<PresenceUpdater> updater);

} // namespace quarnel::state
