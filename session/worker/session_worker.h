// session/worker/session_worker.h: the session worker: the one thread that owns a UI session's
// agent state, journal and connection, takes `SessionJob`s in the order sent, runs each through
// the job router and reports back as `AppEvent`s. Started and stopped from the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/side/side_settings.h"
#include "agent/side_inbox.h"
#include "platform/thread_start.h"
#include "session/app_event_sender.h"
#include "session/worker/advice_notes.h"
#include "session/worker/job_channel.h"
#include "session/worker/person_shell.h"
#include "session/worker/role_job.h"
#include "session/worker/side_question_thread.h"
#include "session/worker/worker_records.h"
#include "session/worker/worker_turn.h"
#include "turn/extension_host.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

inline constexpr std::string_view TEXT_LAST_LINES_NOT_ON_DISK = "the session's last lines may not have reached the disk: ";

// The journal's path, shared with the UI side; the worker stores it when it changes. The counter
// belongs to the path stored: it starts again at 0 with every other path.
struct JournalPathSlot {
    std::mutex lock;
    std::optional<std::string> path;
    uint64_t counter = 0;
};

// Stores the journal's path when it differs (compared component by component) and clears it when
// no journal is kept; the counter goes back to 0 only then.
void journal_path_publish(JournalPathSlot& slot, const agent::LiveSession* journal);

// What the session start hands the worker; moved into its thread.
struct WorkerStart {
    agent::AgentState agent;
    // None: no session is kept, and every journal step is skipped.
    std::unique_ptr<agent::LiveSession> journal;
    turn::TurnConnection connection;
    std::shared_ptr<turn::ConnectionFactory> factory = std::make_shared<turn::ConnectionFactory>();
    // None: switching to another account or model answers that it is not available yet.
    std::unique_ptr<turn::SwitchConnector> connector;
    // The settings' fallback chain, walked when a turn fails and nothing else helps.
    std::vector<std::string> fallback_chain;
    // The accounts configuration the limits switch moves along (pools.toml's composites, the
    // selected entry, the switch settings), read again at every turn's start; none: the switch
    // has no composite to move in.
    std::function<turn::AccountsConfig()> accounts_source;
    AppEventSender app;
    PersonShellContext shell;
    std::vector<std::filesystem::path> skill_folders;
    std::shared_ptr<JournalPathSlot> journal_path = std::make_shared<JournalPathSlot>();
    // Where the side-question thread waits for the conversation (none: no side questions).
    std::shared_ptr<SideSnapshotSlot> side_slot;
    // The presets and role files a role text is compared with (none: every text is ad hoc).
    std::function<RoleCatalog()> role_catalog;
    // The council the person convenes with `/council` (none: not available).
    std::shared_ptr<SharedCouncil> council;
    // The advisor the person asks with `/ask` (none: not available).
    AdvisorStarter advisor;
    // Shared with the UI, which takes advice requests off through it (none: the worker's own).
    std::shared_ptr<AdviceState> advice_state;
    // Called once when the worker ends.
    std::function<void()> end_hook;
    // Told the session's state after the start-up and after every job (the session's subagents
    // take its model and effort from what it was told last); none: nobody follows.
    std::function<void(const agent::AgentState&)> agent_settled;
    // What a goal turn's auditor and helper roles take of the session (see WorkerTurnServices).
    std::optional<TaskRunnerConfig> goal_runner;
    std::optional<AddressOverride> goal_role_override;
    // The settings' `compactor` and how the session's compactor connects (none: the session's
    // model summarises every fold, and the person's later choice reaches no model).
    std::optional<std::string> compactor;
    TextConnect compactor_connect;
    // The tools a front end's extensions serve (none: no extension); its notices follow each job.
    std::shared_ptr<turn::ExtensionHost> extension_host;
    // What the session's side requests start from (none: the session's model record).
    std::optional<agent::SideRequestSettings> side_defaults;
};

// The worker's own context record, beside what it owns.
struct SessionWorkerState {
    AppEventSender app;
    std::shared_ptr<JournalPathSlot> journal_path;
    turn::WorkerShared shared;
    turn::SessionStatus status;
    turn::TurnSettings settings;
    std::unique_ptr<turn::SwitchConnector> connector;
    std::function<turn::AccountsConfig()> accounts_source;
    PersonShellContext shell;
    std::unique_ptr<WorkerTurnServices> services;
    std::function<void()> end_hook;
    std::shared_ptr<turn::ExtensionHost> extension_host;
    std::optional<agent::SideRequestSettings> side_defaults;
    // The advice requests seen, the mark of the current conversation and the notes for the next
    // turn; the advice's shared state, the advisor runner and the council (none: not available
    // yet).
    AdviceBook advice;
    std::shared_ptr<AdviceState> advice_state = std::make_shared<AdviceState>();
    AdvisorStarter advisor;
    std::shared_ptr<SharedCouncil> council;
    std::array<uint64_t, 3> council_settings{};
    std::shared_ptr<SideSnapshotSlot> side_slot;
    std::function<RoleCatalog()> role_catalog;
    // The standing goal's view as the UI last handed it; a met goal is journaled and let go.
    std::optional<agent::GoalView> held_goal;
    // The status the UI shows for the session and the journal keeps (the work cycle's line), and
    // the model labels the UI last stored (none: none since the worker started).
    std::optional<agent::UltraState> pending_status;
    std::optional<ModelLabelsJob> stored_labels;
    // The session the scheduler's schedules belong to, and their change count last journaled.
    SchedulesSeen schedules_seen;
    // The side jobs' own flag: the connection's interrupt flag points at it between side requests.
    ai::http::SharedFlag side_stop = std::make_shared<std::atomic<bool>>(false);
    // The tokens of side requests not yet told to the person (the role draft tells them).
    std::optional<ai::Usage> side_usage;
    // How often the agent's hook record was called back.
    std::shared_ptr<std::atomic<uint64_t>> hook_calls = std::make_shared<std::atomic<uint64_t>>(0);
};

// What the worker ends with.
struct WorkerResult {
    // 3: the session had no permission state.
    uint8_t permission_mode = 3;
    std::optional<std::string> session_id;
    std::optional<std::string> journal_path;
    // Present only when closing the journal failed.
    std::optional<std::string> closing_notice;
};

// The thread body: start-up, the job loop until every sender is gone or the UI side is gone, and
// the exit steps (the journal is closed on every way out).
WorkerResult session_worker_loop(WorkerStart start, JobReceiver jobs);

// A running worker as the UI holds it.
class SessionWorker {
public:
    SessionWorker() = default;
    SessionWorker(SessionWorker&&) noexcept = default;
    SessionWorker& operator=(SessionWorker&&) noexcept = default;
    ~SessionWorker();

    // Starts the worker thread on its own stack; the sender is the UI's way in.
    static Result<SessionWorker> start(WorkerStart start);

    // Queues a job; false (the job dropped) once the worker has ended. Never waits.
    bool post(SessionJob job) const;
    // A sender for another thread.
    JobSender sender() const { return m_jobs; }
    // Stops the running turn: its cancel flag, and the tool calls it runs, at once. Any thread.
    void turn_stop_raise() const;
    // The person's `!` command flags.
    std::shared_ptr<std::atomic<bool>> shell_stop() const { return m_shell_stop; }
    std::shared_ptr<std::atomic<bool>> shell_background() const { return m_shell_background; }

    // Lets go of the job channel and waits for the thread: at most `limit`; the result when it
    // ended in time, else none (the thread is then left to end by itself).
    std::optional<WorkerResult> stop(std::chrono::milliseconds limit);
    bool running() const { return m_thread != nullptr; }

private:
    struct Ended;
    JobSender m_jobs;
    std::shared_ptr<Ended> m_ended;
    std::unique_ptr<platform::JoinableThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_turn_stop;
    // The turn's list of the person's words, through which its stop reaches the running calls.
    std::shared_ptr<agent::PersonMessageQueue> m_person_messages;
    std::shared_ptr<std::atomic<bool>> m_shell_stop;
    std::shared_ptr<std::atomic<bool>> m_shell_background;
};

// Runs one job: true when an app event post failed (the UI side is gone).
// The new-session and resume jobs replace `journal`.
bool session_job_route(SessionJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                       std::shared_ptr<turn::ConnectionFactory>& factory,
                       std::unique_ptr<agent::LiveSession>& journal, SessionWorkerState& worker);

} // namespace quarnel::session
