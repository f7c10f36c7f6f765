// session/worker/rsi_status_job.cpp: the summary, log and undo answers about the ratchet's runs.
#include "session/worker/rsi_status_job.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "agent/ratchet/rsi_views.h"
#include "session/app_event_parts.h"
#include "session/worker/rsi_ratchet_job.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace {

// An undo answers with at most the first 12 characters of its snapshot; `substr` leaves a shorter
// one whole.
constexpr size_t SHORT_SNAPSHOT = 12;

AppEventRsiProgress rsi_message(std::string text)
{
    AppEventRsiProgress report;
    report.kind = RsiReportKind::Message;
    report.message = std::move(text);
    return report;
}

} // namespace

std::optional<std::filesystem::path> rsi_data_dir(const std::optional<std::string>& journal_path)
{
    if (journal_path && !journal_path->empty()) {
        // Three levels up from the journal file: `/d/sessions/p/s.jsonl` gives `/d`. A relative
        // path too short for that, such as `p/s.jsonl`, ends up empty and falls through to the
        // environment.
        const std::filesystem::path data = std::filesystem::path(*journal_path).parent_path().parent_path().parent_path();
        if (!data.empty())
            return data;
    }
    return state::data_dir_from_env(state::ProcessEnv{});
}

// Works on the run the ledger loads for the directory, not on `job.run_id`. `agent` is needed by
// Undo alone and may be null.
AppEventRsiProgress rsi_status_build(agent::AgentState* agent, const RsiStatusJob& job,
                                     const std::filesystem::path& project_dir,
                                     const std::optional<std::filesystem::path>& data_dir)
{
    // Checked before the switch because every case below dereferences `data_dir`.
    if (!data_dir)
        return rsi_message(std::string(state::translate_ui_text("rsi: cannot determine session data directory")));
    switch (job.action) {
    case RsiStatusAction::Summary: {
        const std::optional<agent::RsiRun> run = agent::rsi_latest_run_load(*data_dir, project_dir);
        if (!run)
            return rsi_message(std::string(state::translate_ui_text(
                "rsi: no run found for this directory \xE2\x80\x94 `/rsi` audits sessions, `/rsi TASK` drafts a metric "
                "ratchet")));
        return rsi_message(agent::rsi_run_summary_line(*run));
    }
    case RsiStatusAction::Log: {
        const std::optional<agent::RsiRun> run = agent::rsi_latest_run_load(*data_dir, project_dir);
        if (!run)
            return rsi_message(std::string(state::translate_ui_text("rsi: no run found for this directory")));
        AppEventRsiProgress report;
        report.kind = RsiReportKind::ReportText;
        report.message = agent::rsi_status_text(*run);
        return report;
    }
    case RsiStatusAction::Undo: {
        AppEventRsiProgress report;
        report.kind = RsiReportKind::Undo;
        // Set before the undo is tried, so a failed undo's report carries it too.
        report.flag = true; // the point gone back to is the run's best now
        Result<agent::RsiUndoResult> undone = agent::rsi_undo(project_dir, *data_dir, job.all, job.count);
        if (!undone) {
            report.failure = undone.error().message();
            return report;
        }
        // Undo rewrites files under the model's file tools, so their read set has to be told
        // before the model edits again.
        rsi_restored_files_follow(agent, undone->restored);
        report.run_name = undone->label;
        report.iteration.metric = undone->metric;
        // For this kind `outcome` holds the shortened snapshot, whereas an evaluated iteration
        // puts its verdict word there; readers must look at `kind` first.
        report.iteration.outcome = undone->snapshot.substr(0, SHORT_SNAPSHOT);
        return report;
    }
    default:
        break; // the ratchet's own jobs are rsi_ratchet_job's
    }
    // An action with no case here, such as Start, is answered as plain message text with `failure`
    // left unset.
    return rsi_message(std::string(Error::not_available("this RSI question").message()));
}

} // namespace quarnel::session
