// turn/ratchet/rsi_start.cpp: the start of a ratchet run, in the order its ledger relies on.
#include "turn/ratchet/rsi_start.h"

#include "agent/ratchet/rsi_frozen.h"
#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"

#include <chrono>
#include <thread>

namespace quarnel::turn {

namespace {

// Ids name a second; runs started in the same second wait for the next one, at most this often.
constexpr int RUN_ID_TRIES = 10;

Error start_error(std::string text) { return Error::invalid(std::move(text)); }

// A second driver would revert the first one's changes in the same working tree.
Result<void> refuse_when_driven(const std::filesystem::path& cwd, const std::filesystem::path& base)
{
    const std::optional<agent::RsiRun> active = agent::rsi_active_run_load(base, cwd);
    if (!active || (active->state != agent::RsiRunState::Running && active->state != agent::RsiRunState::Paused))
        return {};
    const Result<std::optional<state::FileLock>> free = agent::rsi_driver_lock_try(base, cwd, active->id);
    if (free && !*free)
        return std::unexpected(start_error(
            state::translate_filled("RSI run {} is driven by another session: stop it there first", {active->id})));
    return {};
}

// The run's id and its ledger file, made here and nowhere else: a run started in the same second
// as another (or as one that has just ended) would otherwise add its records to that run's file
// and move its refs.
Result<void> run_id_claim(const std::filesystem::path& cwd, const std::filesystem::path& base, agent::RsiRun& run)
{
    for (int tries = 0; tries < RUN_ID_TRIES; ++tries) {
        run.created_ms = platform::unix_time_millis();
        run.id = agent::rsi_run_id(run.created_ms);
        Result<platform::Fd> made = platform::create_new_read_write(agent::rsi_run_file_path(base, cwd, run.id));
        if (made)
            return {};
        if (made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(start_error(made.error().message()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 - run.created_ms % 1000));
    }
    return std::unexpected(start_error(state::ui_text("no free RSI run id: too many runs are starting at once")));
}

} // namespace

Result<agent::RsiRun> rsi_run_start(const std::filesystem::path& cwd, const std::filesystem::path& base,
                                    const agent::RsiOptions& options, const RsiCancelProbe& cancel)
{
    const std::string top_args[] = {"rev-parse", "--show-toplevel"};
    const std::optional<std::string> top_text = state::git_snapshot_run(cwd, top_args);
    if (!top_text || top_text->empty())
        return std::unexpected(start_error(state::ui_text("RSI ratchet requires a git repository for safe keep/revert snapshots")));
    const std::filesystem::path top = *top_text;
    QUARNEL_TRY(refuse_when_driven(cwd, base));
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
    if (Result<void> made = platform::create_directories(agent::rsi_runs_dir(base, cwd), 0700); !made)
        return std::unexpected(start_error("rsi dir: " + made.error().message()));
    QUARNEL_TRY(run_id_claim(cwd, base, run));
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

    QUARNEL_TRY(agent::rsi_ledger_append_line(agent::rsi_run_file_path(base, cwd, run.id), agent::rsi_start_record(run)));
    QUARNEL_TRY(agent::rsi_active_file_write(base, cwd, run.id));
    return run;
}

} // namespace quarnel::turn
