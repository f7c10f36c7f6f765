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
#include "session/worker/ship_check.h"
#include "state/fs/session_dir.h"
#include "state/git/git_restore.h"
#include "state/sort.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "turn/ratchet/rsi_iteration.h"
#include "turn/ratchet/rsi_start.h"

#include <atomic>
#include <memory>

namespace quarnel::session {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RSI_UNCHECKED = "rsi: this session has no permission checks: nothing was run";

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
    AppEventRsiProgress report = report_of(RsiReportKind::Starting);
    report.run = rsi_ui_run(*run);
    return report;
}

AppEventRsiProgress evaluate(const RsiStatusJob& job, const fs::path& project,
                             const fs::path& data)
{
    AppEventRsiProgress report = report_of(RsiReportKind::IterationDone);
    Result<agent::RsiRun> loaded = run_named(job, project, data);
    if (!loaded) {
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = loaded.error().message();
        report.run = RsiRunState{};
        return report;
    }
    agent::RsiRun run = std::move(*loaded);
    if (run.state != agent::RsiRunState::Running) {
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = state::translate_filled("the run is {}", {agent::rsi_state_word(run.state)});
        report.run = rsi_ui_run(run);
        return report;
    }
    const turn::RsiCancelProbe cancel = job.cancel ? job.cancel : std::make_shared<std::atomic<bool>>(false);
    // The model's turn is not priced here: the step costs 0 cents.
    Result<agent::RsiStep> step = turn::rsi_iteration_step(run, project, data, job.text, 0, cancel);
    if (!step) {
        // No driver is left to carry a run still marked running.
        (void)state::git_snapshot_restore(project, run.best_snapshot);
        (void)agent::rsi_run_set_state(run, project, data, agent::RsiRunState::Stopped, step.error().message(),
                                       platform::unix_time_millis());
        report.evaluation_failed = true;
        report.last_iteration = true;
        report.message = step.error().message();
        report.run = rsi_ui_run(run);
        return report;
    }
    report.iteration.number = step->iter;
    report.iteration.outcome = text::ascii_upper(agent::rsi_verdict_word(step->verdict));
    report.iteration.metric = step->metric;
    report.last_iteration = run.state != agent::RsiRunState::Running;
    if (report.last_iteration)
        report.message = agent::rsi_run_summary_line(run);
    report.run = rsi_ui_run(run);
    return report;
}

// Pause or stop: the tree goes back to the best point (an iteration turn may have left edits) and
// the ledger takes the new state.
AppEventRsiProgress park(const RsiStatusJob& job, const fs::path& project, const fs::path& data)
{
    Result<agent::RsiRun> loaded = run_named(job, project, data);
    if (!loaded)
        return failure_of(RsiReportKind::Message, rsi_prefixed(loaded.error().message()));
    agent::RsiRun run = std::move(*loaded);
    if (run.state == agent::RsiRunState::Done || run.state == agent::RsiRunState::Stopped)
        return report_of(RsiReportKind::Message);
    const agent::RsiRunState to =
        job.action == RsiStatusAction::Stop ? agent::RsiRunState::Stopped : agent::RsiRunState::Paused;
    (void)state::git_snapshot_restore(project, run.best_snapshot);
    if (Result<void> written = agent::rsi_run_set_state(run, project, data, to, job.text, platform::unix_time_millis());
        !written)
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
    // Active time counts from now: a run the ledger holds as running had no driver meanwhile.
    run->state = agent::RsiRunState::Paused;
    if (Result<void> written = agent::rsi_run_set_state(*run, project, data, agent::RsiRunState::Running,
                                                        "resumed by user", platform::unix_time_millis());
        !written)
        return failure_of(RsiReportKind::Resumed, rsi_prefixed(written.error().message()));
    AppEventRsiProgress report = report_of(RsiReportKind::Resumed);
    report.run = rsi_ui_run(*run);
    return report;
}

// The journals of the window scanned and rendered: the report for the person, and the turn's
// prompt that hands it to the model (its text fenced as telemetry).
AppEventRsiProgress audit(const RsiStatusJob& job, const fs::path& project, const fs::path& data)
{
    agent::AuditScanOptions options;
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
        return failure_of(job.action == RsiStatusAction::Resume  ? RsiReportKind::Resumed
                          : job.action == RsiStatusAction::Audit ? RsiReportKind::Message
                                                                 : RsiReportKind::Starting,
                          std::string(state::translate_ui_text("rsi: cannot determine session data directory")));
    switch (job.action) {
    case RsiStatusAction::Start: return start(agent, job, project_dir, *data_dir);
    case RsiStatusAction::Evaluate: return evaluate(job, project_dir, *data_dir);
    case RsiStatusAction::Pause:
    case RsiStatusAction::Stop: return park(job, project_dir, *data_dir);
    case RsiStatusAction::Resume: return resume(job, project_dir, *data_dir);
    case RsiStatusAction::Audit: return audit(job, project_dir, *data_dir);
    default: break;
    }
    return failure_of(RsiReportKind::Message, std::string(Error::not_available("this RSI job").message()));
}

} // namespace quarnel::session
