// turn/ratchet/rsi_start.cpp: the start of a ratchet run, in the order its ledger relies on.
#include "turn/ratchet/rsi_start.h"

#include "agent/ratchet/rsi_frozen.h"
#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "state/git/git_snapshot.h"
#include "state/lang/ui_text.h"

namespace quarnel::turn {

namespace {

Error start_error(std::string text) { return Error::invalid(std::move(text)); }

} // namespace

Result<agent::RsiRun> rsi_run_start(const std::filesystem::path& cwd, const std::filesystem::path& base,
                                    const agent::RsiOptions& options, const RsiCancelProbe& cancel)
{
    const std::string top_args[] = {"rev-parse", "--show-toplevel"};
    const std::optional<std::string> top_text = state::git_snapshot_run(cwd, top_args);
    if (!top_text || top_text->empty())
        return std::unexpected(start_error(state::ui_text("RSI ratchet requires a git repository for safe keep/revert snapshots")));
    const std::filesystem::path top = *top_text;
    const std::string base_snapshot = QUARNEL_TRY(agent::rsi_snapshot_commit(top, "baseline"));

    agent::RsiFrozenSet frozen;
    if (Result<std::optional<platform::EntryType>> budgets = platform::entry_type(top / "budgets.toml"); budgets && *budgets)
        frozen.insert("budgets.toml");
    // The commands run in the working directory, which may lie below the top.
    agent::rsi_frozen_from_command(top, cwd, options.metric_cmd, frozen);
    if (options.guard_cmd)
        agent::rsi_frozen_from_command(top, cwd, *options.guard_cmd, frozen);
    for (const std::string& entry : options.frozen)
        agent::rsi_frozen_add_declared(top, cwd, entry, frozen);

    const agent::RsiEvalOutcome baseline = rsi_evaluate(cwd, options, cancel);
    switch (baseline.kind) {
    case agent::RsiEvalOutcome::Kind::GuardFailed:
        return std::unexpected(start_error(agent::rsi_baseline_failure_text(
            state::ui_text("baseline guard failed"), options.guard_cmd.value_or(""), baseline)));
    case agent::RsiEvalOutcome::Kind::MetricFailed:
        return std::unexpected(start_error(
            agent::rsi_baseline_failure_text(state::ui_text("baseline metric failed"), options.metric_cmd, baseline)));
    case agent::RsiEvalOutcome::Kind::Cancelled:
        return std::unexpected(start_error(state::ui_text("baseline cancelled")));
    case agent::RsiEvalOutcome::Kind::Measured:
        break;
    }

    agent::RsiRun run;
    run.created_ms = platform::unix_time_millis();
    run.id = agent::rsi_run_id(run.created_ms);
    (void)agent::rsi_ref_update(top, run.id, "base", base_snapshot);
    (void)agent::rsi_ref_update(top, run.id, "best", base_snapshot);
    agent::rsi_refs_prune(top, agent::rsi_live_run_ids(base));
    run.options = options;
    run.frozen.assign(frozen.begin(), frozen.end());
    run.base_snapshot = base_snapshot;
    run.best_snapshot = base_snapshot;
    run.baseline_metric = baseline.value;
    run.best_metric = baseline.value;
    run.state = agent::RsiRunState::Running;
    run.resumed_ms = run.created_ms;

    if (Result<void> made = platform::create_directories(agent::rsi_runs_dir(base, cwd), 0700); !made)
        return std::unexpected(start_error("rsi dir: " + made.error().message()));
    QUARNEL_TRY(agent::rsi_ledger_append_line(agent::rsi_run_file_path(base, cwd, run.id), agent::rsi_start_record(run)));
    QUARNEL_TRY(agent::rsi_active_file_write(base, cwd, run.id));
    return run;
}

} // namespace quarnel::turn
