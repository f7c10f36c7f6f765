// session/worker/rsi_ratchet_job.cpp: the ratchet's start, iterations, pauses, stops and resumes
// for the terminal UI.
#include "session/worker/rsi_ratchet_job.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_step_prompt.h"
#include "agent/ratchet/rsi_views.h"
#include "agent/sessions/spend/audit_report.h"
#include "agent/sessions/spend/audit_scan.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "session/worker/ship_check.h"
#include "state/fs/session_dir.h"
#include "state/git/git_restore.h"
#include "state/sort.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "tools/dispatch/tool_context.h"
#include "tools/files/read_set.h"
#include "turn/tool_batch.h"
#include "turn/ratchet/rsi_iteration.h"
#include "turn/ratchet/rsi_start.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace quarnel::session {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RSI_UNCHECKED = "rsi: this session has no permission checks: nothing was run";

// The runs this process drives, each with its driver lock: held from the start or a resume until
// the run is paused, stopped or over, so another session's start leaves it alone.
std::mutex g_driven_mutex;
std::map<std::string, state::FileLock> g_driven;

// False when another process drives the run.
bool driving_take(const fs::path& project, const fs::path& data, const std::string& id)
{
    const std::lock_guard guard(g_driven_mutex);
    if (g_driven.contains(id))
        return true;
    Result<std::optional<state::FileLock>> lock = agent::rsi_driver_lock_try(data, project, id);
    if (lock && !*lock)
        return false;
    // A lock file that cannot be made leaves the run without one, as before there were locks.
    if (lock)
        g_driven.emplace(id, std::move(**lock));
    return true;
}

void driving_drop(const std::string& id)
{
    const std::lock_guard guard(g_driven_mutex);
    g_driven.erase(id);
}

AppEventRsiProgress report_of(RsiReportKind kind)
{
    AppEventRsiProgress report;
    report.kind = kind;
    return report;
}

AppEventRsiProgress failure_of(RsiReportKind kind, std::string text)
{
    AppEventRsiProgress report = report_of(kind);
    report.failure = std::move(text);
    return report;
}

std::string rsi_prefixed(std::string_view message)
{
    return message.starts_with("rsi") ? std::string(message) : "rsi: " + std::string(message);
}

// The run the UI names, carrying the UI's start of its active stretch (the ledger keeps none).
Result<agent::RsiRun> run_named(const RsiStatusJob& job, const fs::path& project, const fs::path& data)
{
    agent::RsiRun run = QUARNEL_TRY(agent::rsi_run_load(data, project, job.run_id));
    if (run.id != job.run_id)
        return std::unexpected(Error::invalid(state::translate_filled("no RSI run matching `{}`", {job.run_id})));
    run.resumed_ms = job.resumed_ms != 0 ? job.resumed_ms : platform::unix_time_millis();
    return run;
}

AppEventRsiProgress start(agent::AgentState* agent, const RsiStatusJob& job, const fs::path& project,
                          const fs::path& data)
{
    if (!job.options)
        return failure_of(RsiReportKind::Starting, "rsi: the start carried no plan");
    // The plan came from the model: its commands are judged as the model's own shell calls
    // before the baseline runs any of them.
    if (!agent)
        return failure_of(RsiReportKind::Starting, std::string(state::translate_ui_text(RSI_UNCHECKED)));
    const PermissionPass pass{"rsi", RSI_CONTEXT_TEXT, RSI_UNCHECKED};
    if (std::optional<std::string> refused = permission_lines_check(*agent, rsi_plan_command_lines(*job.options), pass))
        return failure_of(RsiReportKind::Starting,
                          state::translate_filled("rsi: the plan's command was not run: {}", {*refused}));
    // The turn's stop flag may still hold the last Esc: the run has a flag of its own.
    const turn::RsiCancelProbe cancel = job.cancel ? job.cancel : std::make_shared<std::atomic<bool>>(false);
    Result<agent::RsiRun> run = turn::rsi_run_start(project, data, *job.options, cancel);
    if (!run)
        return failure_of(RsiReportKind::Starting, rsi_prefixed(run.error().message()));
    (void)driving_take(project, data, run->id);
    AppEventRsiProgress report = report_of(RsiReportKind::Starting);
    report.run = rsi_ui_run(*run);
    return report;
}

AppEventRsiProgress evaluate(agent::AgentState* agent, const RsiStatusJob& job, const fs::path& project,
                             const fs::path& data)
{
    AppEventRsiProgress report = report_of(RsiReportKind::IterationDone);
    Result<agent::RsiRun> loaded = run_named(job, project, data);
    // Each way out but a step that leaves the run running ends this process's drive of it.
    if (!loaded) {
        driving_drop(job.run_id);
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = loaded.error().message();
        report.run = RsiRunState{};
        return report;
    }
    agent::RsiRun run = std::move(*loaded);
    if (run.state != agent::RsiRunState::Running) {
        driving_drop(run.id);
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = state::translate_filled("the run is {}", {agent::rsi_state_word(run.state)});
        report.run = rsi_ui_run(run);
        return report;
    }
    const turn::RsiCancelProbe cancel = job.cancel ? job.cancel : std::make_shared<std::atomic<bool>>(false);
    // The step costs what the UI counted for the iteration's turn; the run's budget limit reads it.
    std::vector<fs::path> restored;
    Result<agent::RsiStep> step = turn::rsi_iteration_step(run, project, data, job.text, job.cents, cancel, &restored);
    if (!step) {
        // No driver is left to carry a run still marked running.
        (void)state::git_snapshot_restore(project, run.best_snapshot, &restored);
        rsi_restored_files_follow(agent, restored);
        (void)agent::rsi_run_set_state(run, project, data, agent::RsiRunState::Stopped, step.error().message(),
                                       platform::unix_time_millis());
        driving_drop(run.id);
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = step.error().message();
        report.run = rsi_ui_run(run);
        return report;
    }
    rsi_restored_files_follow(agent, restored);
    report.iteration.number = step->iter;
    report.iteration.outcome = text::ascii_upper(agent::rsi_verdict_word(step->verdict));
    report.iteration.metric = step->metric;
    report.last_iteration = run.state != agent::RsiRunState::Running;
    if (report.last_iteration) {
        driving_drop(run.id);
        report.message = agent::rsi_run_summary_line(run);
    }
    report.run = rsi_ui_run(run);
    return report;
}

// Pause or stop: the tree goes back to the best point (an iteration turn may have left edits) and
// the ledger takes the new state.
AppEventRsiProgress park(agent::AgentState* agent, const RsiStatusJob& job, const fs::path& project,
                         const fs::path& data)
{
    Result<agent::RsiRun> loaded = run_named(job, project, data);
    if (!loaded)
        return failure_of(RsiReportKind::Message, rsi_prefixed(loaded.error().message()));
    agent::RsiRun run = std::move(*loaded);
    if (run.state == agent::RsiRunState::Done || run.state == agent::RsiRunState::Stopped)
        return report_of(RsiReportKind::Message);
    const agent::RsiRunState to =
        job.action == RsiStatusAction::Stop ? agent::RsiRunState::Stopped : agent::RsiRunState::Paused;
    std::vector<fs::path> restored;
    (void)state::git_snapshot_restore(project, run.best_snapshot, &restored);
    rsi_restored_files_follow(agent, restored);
    Result<void> written = agent::rsi_run_set_state(run, project, data, to, job.text, platform::unix_time_millis());
    driving_drop(run.id);
    if (!written)
        return failure_of(RsiReportKind::Message, rsi_prefixed(written.error().message()));
    return report_of(RsiReportKind::Message);
}

AppEventRsiProgress resume(const RsiStatusJob& job, const fs::path& project, const fs::path& data)
{
    std::optional<agent::RsiRun> run;
    if (!job.run_id.empty()) {
        Result<agent::RsiRun> loaded = run_named(job, project, data);
        if (!loaded)
            return failure_of(RsiReportKind::Resumed, rsi_prefixed(loaded.error().message()));
        run = std::move(*loaded);
    } else {
        run = agent::rsi_active_run_load(data, project);
    }
    if (!run || run->state == agent::RsiRunState::Done || run->state == agent::RsiRunState::Stopped)
        return failure_of(RsiReportKind::Resumed,
                          std::string(state::translate_ui_text("rsi: no paused or active run to resume")));
    if (!driving_take(project, data, run->id))
        return failure_of(RsiReportKind::Resumed,
                          state::translate_filled("rsi: run {} is driven by another session", {run->id}));
    // Active time counts from now: a run the ledger holds as running had no driver meanwhile.
    run->state = agent::RsiRunState::Paused;
    if (Result<void> written = agent::rsi_run_set_state(*run, project, data, agent::RsiRunState::Running,
                                                        "resumed by user", platform::unix_time_millis());
        !written) {
        driving_drop(run->id);
        return failure_of(RsiReportKind::Resumed, rsi_prefixed(written.error().message()));
    }
    AppEventRsiProgress report = report_of(RsiReportKind::Resumed);
    report.run = rsi_ui_run(*run);
    return report;
}

// The session's start: the directory's run left running by a process that ended (or paused) is
// taken back as paused, its active time not counted on; a run another live session drives is left
// to it. Nothing to take back answers with no run.
AppEventRsiProgress restore(const fs::path& project, const fs::path& data)
{
    std::optional<agent::RsiRun> run = agent::rsi_active_run_load(data, project);
    if (!run || (run->state != agent::RsiRunState::Running && run->state != agent::RsiRunState::Paused))
        return report_of(RsiReportKind::Restored);
    {
        const std::lock_guard guard(g_driven_mutex);
        if (g_driven.contains(run->id))
            return report_of(RsiReportKind::Restored);
    }
    Result<std::optional<state::FileLock>> free = agent::rsi_driver_lock_try(data, project, run->id);
    if (free && !*free)
        return report_of(RsiReportKind::Restored);
    const uint64_t now = platform::unix_time_millis();
    run->resumed_ms = now;
    if (Result<void> written = agent::rsi_run_set_state(*run, project, data, agent::RsiRunState::Paused,
                                                        "resumed paused", now);
        !written)
        return failure_of(RsiReportKind::Message, rsi_prefixed(written.error().message()));
    AppEventRsiProgress report = report_of(RsiReportKind::Restored);
    report.run = rsi_ui_run(*run);
    return report;
}

// The journals of the window scanned and rendered: the report for the person, and the turn's
// prompt that hands it to the model (its text fenced as telemetry).
AppEventRsiProgress audit(const RsiStatusJob& job, const fs::path& project, const fs::path& data)
{
    agent::AuditScanOptions options;
    agent::rsi_audit_defaults(options);
    options.window_kind = job.window_secs ? 1 : 0;
    options.window_secs = job.window_secs.value_or(0);
    options.window_label = job.window_text;
    options.all_projects = job.all_projects;
    const uint64_t now = platform::unix_time_millis();
    agent::AuditSummary summary;
    if (job.all_projects) {
        summary = agent::audit_scan_all_projects(data, now, options);
    } else {
        const fs::path dir = state::session_dir_for_project(data, project);
        summary = agent::audit_scan_journals(dir, state::read_dir_sorted(dir), now, options);
    }
    AppEventRsiProgress report = report_of(RsiReportKind::PlanReady);
    report.message = agent::audit_report_render(summary);
    report.goal = agent::audit_prompt_text(summary, job.text);
    report.run_name = "audit";
    return report;
}

} // namespace

void rsi_restored_files_follow(agent::AgentState* agent, const std::vector<fs::path>& restored)
{
    if (!agent || restored.empty())
        return;
    if (const std::shared_ptr<tools::ToolContext> context = turn::agent_tool_context(*agent);
        context && context->read_set)
        tools::readset_rewritten(*context->read_set, restored);
}

std::vector<std::string> rsi_plan_command_lines(const agent::RsiOptions& options)
{
    std::vector<std::string> lines;
    if (options.guard_cmd && !text::trim_unicode_white_space(*options.guard_cmd).empty())
        lines.push_back(*options.guard_cmd);
    lines.push_back(options.metric_cmd);
    return lines;
}

RsiRunState rsi_ui_run(const agent::RsiRun& run)
{
    RsiRunState ui;
    ui.name = run.id;
    ui.iterations = uint32_t(run.steps.size());
    ui.max_iters = run.options.max_iters;
    ui.baseline = run.baseline_metric;
    ui.best = run.best_metric;
    ui.reason = run.state_reason;
    ui.plan_summary = run.options.task;
    ui.resumed_ms = run.resumed_ms;
    if (run.state == agent::RsiRunState::Running)
        ui.next_prompt = agent::rsi_step_prompt(run);
    else
        ui.paused = 1;
    return ui;
}

AppEventRsiProgress rsi_ratchet_job(agent::AgentState* agent, const RsiStatusJob& job, const fs::path& project_dir,
                                    const std::optional<fs::path>& data_dir)
{
    if (!data_dir)
        return failure_of(job.action == RsiStatusAction::Resume                                              ? RsiReportKind::Resumed
                          : job.action == RsiStatusAction::Audit || job.action == RsiStatusAction::Restore ? RsiReportKind::Message
                                                                                                           : RsiReportKind::Starting,
                          std::string(state::translate_ui_text("rsi: cannot determine session data directory")));
    switch (job.action) {
    case RsiStatusAction::Start: return start(agent, job, project_dir, *data_dir);
    case RsiStatusAction::Evaluate: return evaluate(agent, job, project_dir, *data_dir);
    case RsiStatusAction::Pause:
    case RsiStatusAction::Stop: return park(agent, job, project_dir, *data_dir);
    case RsiStatusAction::Resume: return resume(job, project_dir, *data_dir);
    case RsiStatusAction::Audit: return audit(job, project_dir, *data_dir);
    case RsiStatusAction::Restore: return restore(project_dir, *data_dir);
    default: break;
    }
    return failure_of(RsiReportKind::Message, std::string(Error::not_available("this RSI job").message()));
}

} // namespace quarnel::session
