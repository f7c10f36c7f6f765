// state/peers/pane_status.cpp: the status record's writers and the reporter thread.
#include "state/peers/pane_status.h"

#include <chrono>
#include <system_error>

#include "state/peers/pane_text.h"
#include "text/terminal_safe.h"
#include "platform/thread_name.h"

namespace quarnel::state {
namespace {

constexpr size_t DOING_MAX_CHARS = 80;

PaneAgentState derived_state(const AgentStatusInput& input) {
    if (!input.questions.empty())
        return static_cast<PaneAgentState>(input.questions.back());
    return input.busy ? PaneAgentState::Working : PaneAgentState::Idle;
}

// The number of values that differ between two inputs, for the change counter.
uint64_t changed_values(const AgentStatusInput& a, const AgentStatusInput& b) {
    const AgentStatusSnapshot& x = a.fields;
    const AgentStatusSnapshot& y = b.fields;
    uint64_t n = 0;
    n += x.agent_session_id != y.agent_session_id;
    n += x.peer_session_id != y.peer_session_id;
    n += x.model != y.model;
    n += x.account != y.account;
    n += x.doing != y.doing;
    n += x.role != y.role;
    n += x.tokens != y.tokens;
    n += x.context_known != y.context_known;
    n += x.context_percent != y.context_percent;
    n += x.start_source != y.start_source;
    n += x.state != y.state;
    n += a.questions != b.questions;
    n += a.busy != b.busy;
    return n;
}

enum class StateKind { Blocked, Idle, Working };

StateKind state_kind(PaneAgentState state) {
    switch (state) {
    case PaneAgentState::AwaitingDecision:
    case PaneAgentState::AwaitingAnswer:
        return StateKind::Blocked;
    case PaneAgentState::Idle:
        return StateKind::Idle;
    case PaneAgentState::Working:
        return StateKind::Working;
    }
    return StateKind::Idle;
}

struct ReporterMemory {
    bool session_reported = false;
    std::string session_id;
    SessionStartSource start_source = SessionStartSource::Startup;
    std::optional<PaneAgentState> state_sent;
    std::optional<AgentStatusSnapshot> presence_sent;
    std::chrono::steady_clock::time_point presence_time;
};

class PaneChannel {
public:
    PaneChannel(PaneHost registration, PaneSender sender)
        : m_registration(std::move(registration)), m_sender(std::move(sender)), m_seq(m_registration.counter) {}

    void report(const AgentStatusSnapshot& snapshot, ReporterMemory& memory) {
        bool new_session = !memory.session_reported || snapshot.agent_session_id != memory.session_id ||
                           snapshot.start_source != memory.start_source;
        if (new_session) {
            if (!snapshot.agent_session_id.empty())
                send(pane_report_session_line(m_registration, ++m_seq, snapshot));
            memory.session_reported = true;
            memory.session_id = snapshot.agent_session_id;
            memory.start_source = snapshot.start_source;
            report_state(snapshot, memory);
            return;
        }
        if (!memory.state_sent) {
            report_state(snapshot, memory);
            return;
        }
        PaneAgentState last = *memory.state_sent;
        bool kind_changed = state_kind(last) != state_kind(snapshot.state);
        bool blocked_reason_changed = state_kind(last) == StateKind::Blocked && last != snapshot.state;
        if (kind_changed || blocked_reason_changed)
            report_state(snapshot, memory);
    }

    void release() { send(pane_release_line(m_registration, ++m_seq)); }

private:
    void report_state(const AgentStatusSnapshot& snapshot, ReporterMemory& memory) {
        send(pane_report_agent_line(m_registration, ++m_seq, snapshot));
        memory.state_sent = snapshot.state;
    }
    void send(const std::string& line) { m_sender(line, m_registration); }

    PaneHost m_registration;
    PaneSender m_sender;
    uint64_t m_seq;
};

void reporter_main(std::shared_ptr<AgentStatus> status, std::optional<PaneHost> registration,
                   PresenceCallback presence, PaneSender sender) {
    platform::set_current_thread_name("quarnel-status");
    using Clock = std::chrono::steady_clock;
    std::optional<PaneChannel> pane;
    if (registration)
        pane.emplace(std::move(*registration), std::move(sender));
    ReporterMemory memory;
    std::optional<uint64_t> version_taken;
    std::optional<Clock::time_point> deadline;

    for (;;) {
        AgentStatusSnapshot snapshot;
        bool stopping;
        {
            std::unique_lock lock(status->mutex);
            if (version_taken) {
                auto ready = [&] { return status->version != *version_taken || status->stop; };
                if (deadline)
                    status->wake.wait_until(lock, *deadline, ready);
                else
                    status->wake.wait(lock, ready);
            }
            version_taken = status->version;
            snapshot = status->input.fields;
            stopping = status->stop;
        }
        deadline.reset();

        if (pane)
            pane->report(snapshot, memory);

        if (presence) {
            auto now = Clock::now();
            if (!memory.presence_sent) {
                presence(snapshot);
                memory.presence_sent = snapshot;
                memory.presence_time = now;
            } else if (snapshot == *memory.presence_sent) {
                // Nothing new for the presence.
            } else if (snapshot.peer_session_id == memory.presence_sent->peer_session_id &&
                       now - memory.presence_time < std::chrono::seconds(1) && !stopping) {
                deadline = memory.presence_time + std::chrono::seconds(1);
            } else {
                presence(snapshot);
                memory.presence_sent = snapshot;
                memory.presence_time = now;
            }
        }
        if (stopping)
            break;
    }

    if (pane)
        pane->release();
    std::lock_guard lock(status->mutex);
    status->finished = true;
    status->wake.notify_all();
}

} // namespace

void agent_status_update(AgentStatus& status, const std::function<void(AgentStatusInput&)>& change) {
    std::lock_guard lock(status.mutex);
    AgentStatusInput next = status.input;
    change(next);
    next.fields.state = derived_state(next);
    uint64_t changes = changed_values(status.input, next);
    if (changes == 0)
        return;
    status.input = std::move(next);
    status.version += changes;
    status.wake.notify_all();
}

void pane_status_publish(AgentStatus& status, std::string_view text) {
    std::string doing = pane_status_line(text, DOING_MAX_CHARS);
    agent_status_update(status, [&](AgentStatusInput& input) { input.fields.doing = std::move(doing); });
}

void shared_status_session_bind(AgentStatus& status, std::string_view presence_key, std::string_view session_id,
                                SessionStartSource mode) {
    agent_status_update(status, [&](AgentStatusInput& input) {
        AgentStatusSnapshot& f = input.fields;
        if (f.peer_session_id == presence_key && f.agent_session_id == session_id && f.start_source == mode)
            return;
        f.peer_session_id = std::string(presence_key);
        f.agent_session_id = std::string(session_id);
        f.start_source = mode;
        f.doing.clear();
        f.tokens = 0;
        f.context_known = false;
        f.context_percent = 0;
    });
}

void shared_status_set_role(AgentStatus& status, const std::optional<std::string>& role) {
    std::string shown;
    if (role)
        text::push_flat_safe_text(*role, shown);
    agent_status_update(status, [&](AgentStatusInput& input) { input.fields.role = std::move(shown); });
}

void shared_status_turn_start(AgentStatus& status, std::string_view model, std::string_view account) {
    // Two changes: the peers see the model of the turn before they see it running.
    agent_status_update(status, [&](AgentStatusInput& input) {
        input.fields.model = std::string(model);
        if (!account.empty())
            input.fields.account = std::string(account);
    });
    agent_status_update(status, [](AgentStatusInput& input) { input.busy = true; });
}

void shared_status_turn_end(AgentStatus& status) {
    agent_status_update(status, [](AgentStatusInput& input) { input.busy = false; });
}

void agent_status_request_stop(AgentStatus& status) {
    std::lock_guard lock(status.mutex);
    status.stop = true;
    status.wake.notify_all();
}

StatusReporter status_reporter_start(std::shared_ptr<AgentStatus> status, std::optional<PaneHost> registration,
                                     PresenceCallback presence, PaneSender sender) {
    StatusReporter reporter;
    if (!status || (!registration && !presence))
        return reporter;
    {
        std::lock_guard lock(status->mutex);
        if (status->started || status->stop)
            return reporter;
        status->started = true;
    }
    try {
        reporter.m_thread = std::thread(reporter_main, status, std::move(registration), std::move(presence),
                                        std::move(sender));
    } catch (const std::system_error&) {
        // No thread: the session runs unreported, and a later start may try again.
        std::lock_guard lock(status->mutex);
        status->started = false;
        return reporter;
    }
    reporter.m_status = status;
    return reporter;
}

StatusReporter pane_session_start(std::shared_ptr<AgentStatus> status, const EnvSource& env, uint64_t now_ms,
                                  PresenceCallback presence) {
    return status_reporter_start(std::move(status), pane_host_from_env(env, now_ms), std::move(presence));
}

void StatusReporter::stop() {
    if (!m_thread.joinable())
        return;
    agent_status_request_stop(*m_status);
    m_thread.join();
}

StatusReporter::~StatusReporter() { stop(); }

} // namespace quarnel::state
