// session/worker/session_worker.cpp: the worker thread's start-up, job loop and exit steps, and
// its handle on the UI side.
#include "session/worker/session_worker.h"
#include "session/worker/pair_records.h"
#include "session/worker/session_replace.h"
#include "session/oneshot/run_session_options.h"

#include "agent/agent_session.h"
#include "agent/journal/live_session.h"
#include "agent/permissions/model_slots.h"
#include "agent/side_inbox.h"

#include <condition_variable>

#include "session/worker/effort_probe_post.h"
#include "session/worker/session_duties.h"
#include "session/worker/worker_records.h"
#include "tools/shell/spawner.h"
#include "turn/run/limits_switch.h"

namespace quarnel::session {

namespace {

// A refusing connector for a session that was given none: a switch says what is missing.
class NoSwitchConnector final : public turn::SwitchConnector {
public:
    Opened connect(std::string_view, std::string_view, std::string_view) override
    {
        return {std::nullopt, Error::not_available("switching the session's account").message()};
    }
    Result<Resolved> resolve(const turn::SwitchTarget&, std::string_view) override
    {
        return std::unexpected(Error::not_available("switching the session's account"));
    }
};

// The session's own model judges its permission checks when no checker is assigned; the handle
// is taken away before the connection it reads ends with the worker.
void session_model_handle_set(agent::AgentState& agent, std::shared_ptr<agent::SessionProvider> handle)
{
    if (!agent.permit)
        return;
    agent.permit->model_slots.session_model = std::move(handle);
    agent::model_slots_publish(*agent.permit);
}

std::string history_summary(const std::string& session_id, size_t count)
{
    const std::string messages = count == 1 ? "1 message" : std::to_string(count) + " messages";
    return "session " + session_id + ": " + messages + " in the history";
}

void journal_path_publish(SessionWorkerState& worker, const agent::LiveSession* journal)
{
    if (worker.journal_path)
        session::journal_path_publish(*worker.journal_path, journal);
}

// Start-up: true when the UI side is already gone.
bool worker_start_up(agent::AgentState& agent, agent::LiveSession* journal, turn::TurnConnection& connection,
                     SessionWorkerState& worker)
{
    // Children started from the session (commands, subagents) know which session runs.
    if (journal)
        tools::session_export_env(agent::session_id_from_log_path(*journal));
    // A continued session says what it carries on with.
    if (journal && !agent.history.empty()) {
        const std::string summary = history_summary(agent::session_id_from_log_path(*journal), agent.history.size());
        if (app_event_post(worker.app, AppEventNotice{summary}))
            return true;
    }
    // A continued session keeps the duties it was given, and the UI shows them as its role.
    if (journal && journal->persona && session_set_duties(agent, journal->persona))
        if (app_event_post(worker.app, AppEventRoleState{"", 0, *journal->persona}))
            return true;
    journal_path_publish(worker, journal);
    // A continued session's agy-cli conversation goes on in agy itself.
    if (journal)
        agent::agent_agy_resume_restore(agent, journal->recorded_agy_cli);
    // A continued session goes on with the todo list it recorded last, as a resumed one does.
    if (journal && journal->recorded_todo)
        todo_replace(agent, *journal->recorded_todo);
    schedules_seen_start(journal, worker.schedules_seen);
    if (resumed_stash_post(journal, worker.app) || resumed_goal_post(journal, worker.held_goal, worker.app))
        return true;
    // A continued session's pair partners come back paused.
    if (resumed_pair_post(journal, worker.app))
        return true;
    // The status line after the goal: a cycle under way takes the goal's text as its name.
    if (resumed_status_post(journal, worker.pending_status, worker.app))
        return true;
    // A continued session goes on with the model it last ran on.
    if (journal && !agent.history.empty())
        return resumed_labels_post(agent, journal, worker.stored_labels, worker.app, connection, *worker.connector);
    return false;
}

// After each job: the notes the job left for the person. True when the UI side is gone.
bool after_job(agent::LiveSession* journal, SessionWorkerState& worker)
{
    // What the extensions hold for the session (a changed mcp.toml, say) is told once, here or
    // with the next result of their tools, whichever comes first.
    if (worker.extension_host)
        if (std::optional<std::string> notices = worker.extension_host->take_notices())
            if (app_event_post(worker.app, AppEventNotice{std::move(*notices)}))
                return true;
    if (schedules_after_job(journal, worker.schedules_seen, worker.app))
        return true;
    journal_path_publish(worker, journal);
    return false;
}

WorkerResult worker_exit(agent::AgentState& agent, std::unique_ptr<agent::LiveSession>& journal,
                         SessionWorkerState& worker)
{
    if (worker.end_hook)
        worker.end_hook();
    session_model_handle_set(agent, nullptr);
    WorkerResult result;
    if (agent.permit)
        result.permission_mode = 0;
    if (journal) {
        // Schedules made since the last job are kept for the session's return.
        (void)schedules_after_job(journal.get(), worker.schedules_seen, worker.app);
        result.session_id = agent::session_id_from_log_path(*journal);
        result.journal_path = agent::session_journal_path(*journal).string();
        if (Result<void> closed = agent::session_close_journal(*journal); !closed)
            result.closing_notice = std::string(TEXT_LAST_LINES_NOT_ON_DISK) + closed.error().message();
    }
    return result;
}

} // namespace

void journal_path_publish(JournalPathSlot& slot, const agent::LiveSession* journal)
{
    const std::lock_guard hold(slot.lock);
    if (!journal) {
        if (slot.path) {
            slot.path.reset();
            slot.counter = 0;
        }
        return;
    }
    const std::filesystem::path path = agent::session_journal_path(*journal);
    if (slot.path && std::filesystem::path(*slot.path) == path)
        return;
    slot.path = path.string();
    slot.counter = 0;
}

WorkerResult session_worker_loop(WorkerStart start, JobReceiver jobs)
{
    agent::AgentState& agent = start.agent;
    SessionWorkerState worker{start.app};
    worker.journal_path = start.journal_path;
    worker.connector = start.connector ? std::move(start.connector) : std::make_unique<NoSwitchConnector>();
    // A pair partner's mid-turn answers come over a connection of the partner's own, opened the
    // way a switch opens one.
    if (start.factory && !*start.factory)
        *start.factory = [connector = worker.connector.get()](
                             const turn::SwitchTarget& target) -> Result<agent::ProviderConnection> {
            std::optional<agent::ProviderConnection> opened;
            Result<turn::TargetLabels> labels =
                turn::switch_target_open(*connector, target, target.account.value_or(""), opened);
            if (!labels)
                return std::unexpected(labels.error());
            return std::move(*opened);
        };
    worker.shared.switching.chain = std::move(start.fallback_chain);
    worker.accounts_source = std::move(start.accounts_source);
    worker.settings.fallback_configured = !worker.shared.switching.chain.empty();
    worker.shell = std::move(start.shell);
    worker.end_hook = std::move(start.end_hook);
    worker.extension_host = std::move(start.extension_host);
    worker.side_defaults = std::move(start.side_defaults);
    worker.side_slot = std::move(start.side_slot);
    worker.role_catalog = std::move(start.role_catalog);
    worker.council = std::move(start.council);
    worker.advisor = std::move(start.advisor);
    if (start.advice_state)
        worker.advice_state = std::move(start.advice_state);
    worker.services = std::make_unique<WorkerTurnServices>(agent, start.app);
    worker.services->live = start.journal.get();
    worker.services->skill_folders = std::move(start.skill_folders);
    worker.services->working_dir = worker.shell.working_dir;
    worker.services->goal_runner = std::move(start.goal_runner);
    worker.services->goal_role_override = std::move(start.goal_role_override);
    worker.services->compactor_connect = std::move(start.compactor_connect);
    worker.services->compactor_choose(start.compactor);

    session_model_handle_set(agent, session::session_model_handle([&connection = start.connection] {
        return connection.connection ? &*connection.connection : nullptr;
    }));
    // A UI gone during start-up skips the loop, never the exit steps: the journal is closed on
    // every way out.
    bool gone = worker_start_up(agent, start.journal.get(), start.connection, worker);
    if (start.agent_settled)
        start.agent_settled(agent);
    while (!gone) {
        std::optional<SessionJob> job = jobs.receive();
        if (!job)
            break;
        const SessionJobKind kind = job->kind;
        schedules_before_job(start.journal.get(), worker.schedules_seen);
        gone = session_job_route(std::move(*job), agent, start.connection, start.factory, start.journal, worker);
        if (start.agent_settled)
            start.agent_settled(agent);
        // What the next exchange would send may have changed: the UI hears the model's efforts.
        if (!gone && session_job_turn_like(kind))
            gone = effort_probe_post(agent, start.connection, worker.app);
        if (!gone)
            gone = after_job(start.journal.get(), worker);
    }
    jobs.close();
    return worker_exit(agent, start.journal, worker);
}

struct SessionWorker::Ended {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<WorkerResult> result;
};

SessionWorker::~SessionWorker()
{
    // A worker never stopped is let go of: it ends once its senders are gone.
    m_jobs.disconnect();
}

Result<SessionWorker> SessionWorker::start(WorkerStart start)
{
    SessionWorker worker;
    auto [sender, receiver] = job_channel();
    worker.m_jobs = std::move(sender);
    worker.m_ended = std::make_shared<Ended>();
    worker.m_turn_stop = start.agent.stop;
    // The UI sends the person's waiting words now, and every stop of the turn goes through
    // `turn_stop_raise`, so the running calls can watch a flag that both raise.
    worker.m_person_messages = agent::agent_turn_scratch(start.agent).person_messages;
    if (worker.m_person_messages)
        agent::steer_cut_offer(*worker.m_person_messages);
    worker.m_shell_stop = start.shell.stop;
    worker.m_shell_background = start.shell.background;
    std::shared_ptr<Ended> ended = worker.m_ended;
    auto body = [start = std::move(start), receiver = std::move(receiver), ended]() mutable {
        WorkerResult result = session_worker_loop(std::move(start), std::move(receiver));
        {
            const std::lock_guard hold(ended->lock);
            ended->result = std::move(result);
        }
        ended->changed.notify_all();
    };
    platform::JoinableThread thread = QUARNEL_TRY(platform::thread_start_joinable(platform::UI_WORKER_STACK, std::move(body)));
    worker.m_thread = std::make_unique<platform::JoinableThread>(std::move(thread));
    return worker;
}

bool SessionWorker::post(SessionJob job) const
{
    return !m_jobs.send(std::move(job)).has_value();
}

void SessionWorker::turn_stop_raise() const
{
    if (m_turn_stop)
        agent::steer_turn_stop(m_turn_stop, m_person_messages.get());
}

std::optional<WorkerResult> SessionWorker::stop(std::chrono::milliseconds limit)
{
    if (!m_thread)
        return std::nullopt;
    // The running turn and command stop with the UI, the jobs still queued are dropped, and the
    // worker then finds no sender left.
    m_jobs.drop_queued();
    turn_stop_raise();
    if (m_shell_stop)
        m_shell_stop->store(true);
    m_jobs.disconnect();
    std::optional<WorkerResult> result;
    {
        std::unique_lock hold(m_ended->lock);
        if (m_ended->changed.wait_for(hold, limit, [&] { return m_ended->result.has_value(); }))
            result = std::move(m_ended->result);
    }
    if (result)
        m_thread->join();
    // Not ended in time: dropping the handle detaches the thread, which ends by itself.
    m_thread.reset();
    return result;
}

} // namespace quarnel::session
