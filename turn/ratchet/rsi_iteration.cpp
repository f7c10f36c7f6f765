// turn/ratchet/rsi_iteration.cpp: one iteration's verdict, its record and the stop rules.
#include "turn/ratchet/rsi_iteration.h"

#include "agent/ratchet/rsi_frozen.h"
#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "agent/ratchet/rsi_step_prompt.h"
#include "agent/ratchet/rsi_views.h"
#include "platform/wall_clock.h"
#include "state/git/git_restore.h"
#include "state/git/git_snapshot.h"
#include "state/lang/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quarnel::turn {

namespace {

using agent::RsiEvalOutcome;
using agent::RsiVerdict;

// The check compares a with the room left above b, so the sum is never formed when it would wrap.
// A wrapped total would turn a huge elapsed time or cost into a small one and keep the stop rules
// from firing.
uint64_t add_saturating(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The gain must be strictly greater than the delta. With Max, best 10 and delta 0.5, a value of
// 10.5 loses and 10.6 wins; in the other direction 9.5 loses and 9.4 wins.
bool beats(const agent::RsiOptions& o, double best, double value)
{
    // A NaN or infinite value must never become the best. A best that is not finite cannot be
    // beaten either.
    if (!std::isfinite(best) || !std::isfinite(value))
        return false;
    // A NaN delta would make both comparisons false for good, and a negative one would let a worse
    // value win, so both count as zero.
    const double delta = std::isnan(o.min_delta) ? 0 : std::max(o.min_delta, 0.0);
    return o.direction == agent::MetricDirection::Max ? value > best + delta : best > value + delta;
}

// Returns nothing for zero or one value, which also keeps the iterators below from being
// dereferenced on an empty list.
std::string median_note(const std::vector<double>& values)
{
    if (values.size() <= 1)
        return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return " (median of " + std::to_string(values.size()) + ": " + agent::format_metric_value(*low) + ".." +
           agent::format_metric_value(*high) + ")";
}

// The changed paths between two snapshots, with "/" separators.
Result<std::vector<std::string>> changed_paths(const std::filesystem::path& top, const std::string& before,
                                               const std::string& after)
{
    // With -r git names the files inside changed directories instead of the directories
    // themselves. With -z paths end in NUL and are not quoted, so spaces, newlines and non-ASCII
    // names arrive as they are.
    const std::string args[] = {"diff-tree", "-r", "--name-only", "--no-commit-id", "-z", before, after};
    const std::string out = QUARNEL_TRY(state::git_command_output(top, args));
    std::vector<std::string> paths;
    size_t from = 0;
    while (from < out.size()) {
        size_t nul = out.find('\0', from);
        // A last path without a closing NUL runs to the end of the output; `from` then lands past
        // the end and the loop stops.
        if (nul == std::string::npos)
            nul = out.size();
        std::string path = out.substr(from, nul - from);
        from = nul + 1;
        if (path.empty())
            continue;
        std::replace(path.begin(), path.end(), '\\', '/');
        paths.push_back(std::move(path));
    }
    return paths;
}

// The stop rule that fires after the step, or none.
std::optional<std::string> stop_reason(const agent::RsiRun& run, uint64_t at_ms)
{
    // The rules are tried in a fixed order and the first that holds gives the reason, so a run
    // that hits two limits at once reports the earlier one here.
    const agent::RsiOptions& o = run.options;
    // The step just judged is already in run.steps, so a limit of 5 stops the run after its fifth
    // step.
    if (run.steps.size() >= o.max_iters)
        return "iteration limit (" + std::to_string(o.max_iters) + ")";
    // `at_ms` is the moment judging of this step began, so the time spent evaluating it is not
    // part of this check.
    uint64_t active = run.active_elapsed_ms;
    // The wall clock can move backwards; without this comparison the unsigned subtraction would
    // wrap to an enormous time and end the run.
    if (run.state == agent::RsiRunState::Running && at_ms > run.resumed_ms)
        active = add_saturating(active, at_ms - run.resumed_ms);
    // Whole seconds are compared: with a limit of 60, 59999 ms gives 59 and goes on, while 60000
    // ms stops.
    if (active / 1000 >= o.max_secs)
        return "time limit (" + std::to_string(o.max_secs) + "s)";
    if (o.max_cents && run.total_cost_cents >= *o.max_cents) {
        // Cents are split by hand to avoid floating point: 1205 prints as $12.05, where %02 keeps
        // the zero.
        char dollars[64];
        std::snprintf(dollars, sizeof dollars, "budget limit ($%llu.%02llu)",
                      static_cast<unsigned long long>(*o.max_cents / 100),
                      static_cast<unsigned long long>(*o.max_cents % 100));
        return std::string(dollars);
    }
    if (const uint32_t plateau = agent::rsi_plateau_count(run); plateau >= o.plateau)
        return "plateau (" + std::to_string(plateau) + " non-improvements in a row)";
    return std::nullopt;
}

} // namespace

// The run is changed only once a verdict stands, so an error return before that leaves it as the
// caller passed it. The best snapshot serves both as the base of the diff and as the state a
// revert goes back to.
Result<agent::RsiStep> rsi_iteration_step(agent::RsiRun& run, const std::filesystem::path& cwd,
                                          const std::filesystem::path& base, std::string_view hypothesis,
                                          uint64_t cost_cents, const RsiCancelProbe& cancel,
                                          std::vector<std::filesystem::path>* restored)
{
    agent::RsiStep step;
    // Numbers start at 1 and follow the recorded steps, so an attempt that ended in an error
    // leaves its number to the next one.
    step.iter = static_cast<uint32_t>(run.steps.size() + 1);
    step.snapshot_before = run.best_snapshot;
    step.at_ms = platform::unix_time_millis();
    step.snapshot_after = QUARNEL_TRY(agent::rsi_snapshot_commit(cwd, "iter-" + std::to_string(step.iter)));
    const std::string top_args[] = {"rev-parse", "--show-toplevel"};
    const std::optional<std::string> top = state::git_snapshot_run(cwd, top_args);
    if (!top || top->empty())
        return std::unexpected(
            Error::invalid(state::ui_text("the directory is not a git repository")));
    step.changed = QUARNEL_TRY(changed_paths(*top, step.snapshot_before, step.snapshot_after));
    step.hypothesis = agent::rsi_first_line_clip(hypothesis);

    const agent::RsiOptions& o = run.options;
    // Each branch that rejects a change calls this before it sets the verdict: if the restore
    // fails, the function returns and no step claims a revert that did not happen.
    auto restore = [&]() -> Result<void> { return state::git_snapshot_restore(cwd, step.snapshot_before, restored); };
    // The tree already equals the best snapshot, so there is nothing to measure or restore.
    if (step.changed.empty()) {
        step.verdict = RsiVerdict::SkipNoChanges;
        step.note = "working tree unchanged";
    } else {
        // Both sides are normalized before they are compared, and a changed path is listed once
        // however many frozen entries it hits.
        for (const std::string& path : step.changed) {
            const std::string changed = agent::rel_path_normalize(path);
            if (std::ranges::any_of(run.frozen, [&](const std::string& frozen) {
                    return agent::rsi_frozen_hit(changed, agent::rel_path_normalize(frozen));
                }))
                step.frozen_hit.push_back(changed);
        }
    }
    // This comes before any command runs. The frozen set includes paths taken from the guard and
    // metric commands, so a change to them is put back without being allowed to measure itself.
    if (!step.changed.empty() && !step.frozen_hit.empty()) {
        QUARNEL_TRY(restore());
        step.verdict = RsiVerdict::RevertFrozenPath;
        std::string joined;
        for (const std::string& path : step.frozen_hit)
            joined += (joined.empty() ? "" : ", ") + path;
        step.note = "modified frozen path(s): " + joined;
    } else if (!step.changed.empty()) {
        RsiEvalOutcome measured = rsi_evaluate(cwd, o, cancel);
        step.elapsed_ms = measured.elapsed_ms;
        bool decided = false;
        if (measured.kind == RsiEvalOutcome::Kind::GuardFailed) {
            QUARNEL_TRY(restore());
            step.verdict = RsiVerdict::RevertGuardFailed;
            step.note = agent::rsi_command_failure_note("guard", o.guard_cmd.value_or(""), measured);
            decided = true;
        } else if (measured.kind == RsiEvalOutcome::Kind::MetricFailed) {
            QUARNEL_TRY(restore());
            step.verdict = RsiVerdict::RevertMetricFailed;
            // The metric runs only after the guard has passed or was not set, so a metric failure
            // still means the guard was fine.
            step.guard_ok = true;
            step.note = agent::rsi_command_failure_note("metric", o.metric_cmd, measured);
            decided = true;
        } else if (measured.kind == RsiEvalOutcome::Kind::Cancelled) {
            QUARNEL_TRY(restore());
            step.verdict = RsiVerdict::PausedCancelled;
            step.note = "cancelled during evaluation";
            // A cancelled evaluation is incomplete, so its partial time is not recorded.
            step.elapsed_ms = 0;
            decided = true;
        }
        if (!decided) {
            step.guard_ok = true;
            const double best = run.best_metric;
            double value = measured.value;
            std::vector<double> values = measured.values;
            bool beat = beats(o, best, value);
            // One lucky run should not become the best, so a single-run win is measured twice more
            // and judged by the median of all three. With Max, best 10 and no delta, a first value
            // of 12 followed by 9 and 9.5 gives 9.5 and is reverted. With two or more configured
            // runs the value is already a median.
            if (beat && o.runs <= 1 && o.confirm_on_beat) {
                const RsiEvalOutcome confirmed = rsi_metric_measure(cwd, o, 2, values, measured.elapsed_ms, cancel);
                if (confirmed.kind == RsiEvalOutcome::Kind::MetricFailed) {
                    QUARNEL_TRY(restore());
                    step.verdict = RsiVerdict::RevertMetricFailed;
                    step.note = agent::rsi_command_failure_note("confirm metric", o.metric_cmd, confirmed);
                    step.elapsed_ms = confirmed.elapsed_ms;
                    decided = true;
                } else if (confirmed.kind == RsiEvalOutcome::Kind::Cancelled) {
                    QUARNEL_TRY(restore());
                    step.verdict = RsiVerdict::PausedCancelled;
                    // Takes back the true set before the confirmation, since this evaluation did
                    // not finish.
                    step.guard_ok = false;
                    step.note = "cancelled during confirmation";
                    step.elapsed_ms = 0;
                    decided = true;
                } else {
                    value = confirmed.value;
                    values = confirmed.values;
                    step.elapsed_ms = confirmed.elapsed_ms;
                    beat = beats(o, best, value);
                }
            }
            if (!decided) {
                // Set only when a measurement decides the step, whether kept or not. Keep is
                // chosen only below this line, so the dereferences of step.metric further down
                // have a value.
                step.metric = value;
                if (beat) {
                    step.verdict = RsiVerdict::Keep;
                    step.note = agent::format_metric_value(best) + " -> " + agent::format_metric_value(value) +
                                median_note(values);
                } else {
                    QUARNEL_TRY(restore());
                    step.verdict = RsiVerdict::RevertNoGain;
                    step.note = agent::format_metric_value(value) + " did not beat " +
                                agent::format_metric_value(best) + median_note(values);
                }
            }
        }
    }
    // The tree stays as it is, and its snapshot becomes the base and the restore target of the
    // next iteration. A failed ref update is ignored and does not undo the keep.
    if (step.verdict == RsiVerdict::Keep) {
        run.best_snapshot = step.snapshot_after;
        run.best_metric = *step.metric;
        run.bests.push_back(agent::RsiBest{step.snapshot_after, step.iter, *step.metric});
        (void)agent::rsi_ref_update(cwd, run.id, "iter-" + std::to_string(step.iter), step.snapshot_after);
        (void)agent::rsi_ref_update(cwd, run.id, "best", step.snapshot_after);
    }
    // Read after the block above, so a kept step records its own value and a rejected one the best
    // that still stands.
    step.best_metric = run.best_metric;
    step.cost_cents = cost_cents;
    // The turn's cost counts whatever the verdict, and must be added before the budget rule looks
    // at the total.
    run.total_cost_cents = add_saturating(run.total_cost_cents, cost_cents);
    // The step must be in the run before the stop rules count it, and its record is appended
    // before any change of state.
    run.steps.push_back(step);
    QUARNEL_TRY(agent::rsi_ledger_append_line(agent::rsi_run_file_path(base, cwd, run.id), agent::rsi_step_record(step)));

    // Cancelling pauses the run without consulting the stop rules, even if this step also reached
    // a limit.
    if (step.verdict == RsiVerdict::PausedCancelled) {
        QUARNEL_TRY(agent::rsi_run_set_state(run, cwd, base, agent::RsiRunState::Paused, "cancelled by user",
                                             platform::unix_time_millis()));
    } else if (const std::optional<std::string> reason = stop_reason(run, step.at_ms)) {
        QUARNEL_TRY(agent::rsi_run_set_state(run, cwd, base, agent::RsiRunState::Done, *reason,
                                             platform::unix_time_millis()));
    }
    return step;
}

} // namespace quarnel::turn
