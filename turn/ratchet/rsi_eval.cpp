// turn/ratchet/rsi_eval.cpp: the guard and metric runs of one evaluation.
#include "turn/ratchet/rsi_eval.h"

#include "text/white_space.h"
#include "turn/goal/check_step.h"

#include <algorithm>
#include <limits>

namespace quarnel::turn {

namespace {

using agent::RsiEvalOutcome;

// Stops at the largest value instead of wrapping round, so a huge run time cannot make the total
// small. The comparison subtracts because `a + b` could already have wrapped.
uint64_t add_ms(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

agent::CommandRun run_one(std::string_view command, const std::filesystem::path& cwd, const agent::RsiOptions& options,
                          const RsiCancelProbe& cancel)
{
    // A limit of zero becomes one second. At the cap of 2^40 seconds the product is about 1.1e15
    // milliseconds, which fits a signed 64-bit count.
    const uint64_t secs = options.timeout_secs == 0 ? 1 : options.timeout_secs;
    // Far beyond any sensible limit, milliseconds would overflow: the cap is some years.
    const uint64_t capped = std::min<uint64_t>(secs, uint64_t{1} << 40);
    return run_check_step(command, cwd, std::chrono::milliseconds(capped * 1000), cancel);
}

// A run without an exit code gets `exited` false and `exit_code` 0, so the code has meaning only
// together with `exited`.
RsiEvalOutcome failed(RsiEvalOutcome::Kind kind, uint64_t elapsed, const agent::CommandRun& run, std::string output)
{
    RsiEvalOutcome out;
    out.kind = kind;
    out.elapsed_ms = elapsed;
    out.exited = run.exit_code.has_value();
    out.exit_code = run.exit_code.value_or(0);
    out.output = std::move(output);
    return out;
}

// Carries no values and no elapsed time: what was measured before the cancel is dropped.
RsiEvalOutcome cancelled() { return RsiEvalOutcome{}; }

} // namespace

// Adds new runs to the `values` and `elapsed_ms` handed in, so an earlier measurement can be
// extended: two values and three runs give a median over five. One failed run ends the whole
// measurement, and the values so far are not returned.
RsiEvalOutcome rsi_metric_measure(const std::filesystem::path& cwd, const agent::RsiOptions& options, uint32_t runs,
                                  std::vector<double> values, uint64_t elapsed_ms, const RsiCancelProbe& cancel)
{
    const uint32_t count = runs == 0 ? 1 : runs;
    for (uint32_t n = 0; n < count; ++n) {
        if (ai::http::flag_is_set(cancel))
            return cancelled();
        const agent::CommandRun run = run_one(options.metric_cmd, cwd, options, cancel);
        // Asked again after the run, because a command stopped by the cancel could otherwise be
        // reported as a failed metric.
        if (run.cancelled || ai::http::flag_is_set(cancel))
            return cancelled();
        elapsed_ms = add_ms(elapsed_ms, run.run_ms);
        if (!agent::command_run_passed(run))
            return failed(RsiEvalOutcome::Kind::MetricFailed, elapsed_ms, run, run.text);
        const std::optional<double> value = agent::metric_value_read(run.text);
        // The command itself passed here, so this MetricFailed can come with exit code 0; the
        // added first line tells the reason.
        if (!value)
            return failed(RsiEvalOutcome::Kind::MetricFailed, elapsed_ms, run,
                          "no numeric metric found in output:\n" + run.text);
        values.push_back(*value);
    }
    RsiEvalOutcome out;
    out.kind = RsiEvalOutcome::Kind::Measured;
    // The median has to be taken before the values are moved out on the next line.
    out.value = agent::metric_median(values);
    out.values = std::move(values);
    out.elapsed_ms = elapsed_ms;
    return out;
}

// The guard runs once, ahead of all metric runs, and its failure means that no metric is measured.
// A missing or blank guard command is skipped. The guard's time is the starting total, so a guard
// of 200 ms and two metric runs of 50 ms report 300.
RsiEvalOutcome rsi_evaluate(const std::filesystem::path& cwd, const agent::RsiOptions& options,
                            const RsiCancelProbe& cancel)
{
    uint64_t elapsed = 0;
    if (options.guard_cmd && !text::trim_unicode_white_space(*options.guard_cmd).empty()) {
        if (ai::http::flag_is_set(cancel))
            return cancelled();
        const agent::CommandRun run = run_one(*options.guard_cmd, cwd, options, cancel);
        if (run.cancelled || ai::http::flag_is_set(cancel))
            return cancelled();
        elapsed = run.run_ms;
        if (!agent::command_run_passed(run))
            return failed(RsiEvalOutcome::Kind::GuardFailed, elapsed, run, run.text);
    }
    return rsi_metric_measure(cwd, options, options.runs, {}, elapsed, cancel);
}

} // namespace quarnel::turn
