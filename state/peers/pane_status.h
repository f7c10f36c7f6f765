// state/peers/pane_status.h: a session's shared status record and the "quarnel-status" reporter
// that passes its changes to the pane host and to the peers presence. The record may be
// written from any thread (under its mutex); the reporter runs on its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/peers/pane_rpc.h"

namespace quarnel::state {

// The derived state a pane host shows: blocked on a decision or an answer, idle, working.
enum class PaneAgentState : uint8_t { AwaitingDecision = 0, AwaitingAnswer = 1, Idle = 2, Working = 3 };

// The kind of a question open to the person; its number is the blocked state it causes.
enum class PaneQuestion : uint8_t { Decision = 0, Answer = 1 };

// How the session started, as the pane host is told.
enum class SessionStartSource : uint8_t { Startup = 0, New = 1, Resume = 2 };

// The fields the reporter hands on, copied out under the mutex.
struct AgentStatusSnapshot {
    std::string agent_session_id;
    std::string peer_session_id;
    std::string model;
    std::string account;
    std::string doing; // at most 80 characters, control characters as spaces
    std::string role;
    uint64_t tokens = 0;
    bool context_known = false;
    uint8_t context_percent = 0;
    SessionStartSource start_source = SessionStartSource::Startup;
    PaneAgentState state = PaneAgentState::Idle;

    bool operator==(const AgentStatusSnapshot&) const = default;
};

// What a writer may change; state is derived and recomputed after every change.
struct AgentStatusInput {
    AgentStatusSnapshot fields;
    std::vector<PaneQuestion> questions; // the last one is on top
    bool busy = false;
};

// Shared between the terminal UI (writer) and the reporter (reader). Every change goes
// through agent_status_update or pane_status_publish, which keep the invariant: state is
// the top question when one is open, else Working when busy, else Idle; version grows by
// one for each value that really changed, and the reporter is woken only then.
struct AgentStatus {
    std::mutex mutex;
    std::condition_variable wake;
    AgentStatusInput input;
    uint64_t version = 0;
    bool stop = false;
    bool started = false;
    bool finished = false;
};

using PresenceCallback = std::function<void(const AgentStatusSnapshot&)>;

// Applies a change to the record's writable fields under its mutex (see AgentStatus).
void agent_status_update(AgentStatus& status, const std::function<void(AgentStatusInput&)>& change);

// Publishes a new status line: trimmed, cut to 80 characters, control characters (below 32
// or 127 to 159) as spaces. The same line again changes nothing and wakes nobody.
void pane_status_publish(AgentStatus& status, std::string_view text);

// The request lines sent to the pane host; seq is the request's sequence number.
std::string pane_report_session_line(const PaneHost& registration, uint64_t seq,
                                     const AgentStatusSnapshot& snapshot);
std::string pane_report_agent_line(const PaneHost& registration, uint64_t seq,
                                   const AgentStatusSnapshot& snapshot);
std::string pane_release_line(const PaneHost& registration, uint64_t seq);

// Sends a request line; swapped by tests to record what the reporter sends.
using PaneSender = std::function<bool(std::string_view line, PaneHost& registration)>;

// The running reporter; joins its thread when dropped (after asking it to stop).
class StatusReporter {
public:
    StatusReporter() = default;
    StatusReporter(StatusReporter&&) = default;
    StatusReporter& operator=(StatusReporter&&) = default;
    ~StatusReporter();

    bool running() const { return m_thread.joinable(); }
    // Asks the reporter to finish, waits until the release has been sent, joins.
    void stop();

private:
    friend StatusReporter status_reporter_start(std::shared_ptr<AgentStatus>, std::optional<PaneHost>,
                                                PresenceCallback, PaneSender);
    std::shared_ptr<AgentStatus> m_status;
    std::thread m_thread;
};

// Starts "quarnel-status" once per record: nothing starts without a registration and a
// callback, or when the record was already started or stopped (then the result is not running).
StatusReporter status_reporter_start(std::shared_ptr<AgentStatus> status, std::optional<PaneHost> registration,
                                     PresenceCallback presence, PaneSender sender = pane_rpc_send);

// The session start's part: the pane registration from the environment (now_ms the Unix time
// in milliseconds) and the reporter started with it and the presence callback, once per record.
StatusReporter pane_session_start(std::shared_ptr<AgentStatus> status, const EnvSource& env, uint64_t now_ms,
                                  PresenceCallback presence);

// The record follows a change of session: when the presence key, the session id or the mode
// differ, they are stored and what belonged to the session left (its status line, tokens and
// context use) is cleared. The same session again changes nothing and wakes nobody.
void shared_status_session_bind(AgentStatus& status, std::string_view presence_key, std::string_view session_id,
                                SessionStartSource mode);

// The session's duties as the record shows them (none: empty), control characters as blanks;
// the same text again changes nothing and wakes nobody.
void shared_status_set_role(AgentStatus& status, const std::optional<std::string>& role);

// A turn starts: the turn's model and account are stored (an empty account keeps the stored
// one), then the record shows the session running (Working, unless a question is open).
void shared_status_turn_start(AgentStatus& status, std::string_view model, std::string_view account);

// The turn ended, however it ended: the session is no longer running (Idle, unless a question
// is open). Nothing changes when no turn was running.
void shared_status_turn_end(AgentStatus& status);

// Sets stop and wakes the reporter; the reporter then sends its last report and the release.
void agent_status_request_stop(AgentStatus& status);

} // namespace quarnel::state
