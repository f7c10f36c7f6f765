// agent/ratchet/rsi_run.h: a self-improvement ratchet run as its ledger records it and the loader
// rebuilds it: the options, the steps with their verdicts, the kept points and the run's state;
// the words and codes these are stored under, and the run id. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Which way the metric improves. The word parser reports a third value that never reaches a run.
enum class MetricDirection : uint8_t { Min = 0, Max = 1, Invalid = 2 };

// The options of a ratchet run, with the values a plan starts from.
struct RsiOptions {
    std::string task;
    std::string metric_cmd;
    MetricDirection direction = MetricDirection::Min;
    std::optional<std::string> guard_cmd;
    uint32_t runs = 1;
    bool confirm_on_beat = true;
    double min_delta = 0;
    uint64_t timeout_secs = 300;
    uint32_t max_iters = 10;
    uint64_t max_secs = 1800;
    std::optional<uint64_t> max_cents;
    uint32_t plateau = 3;
    std::vector<std::string> frozen; // as the person typed them
    bool operator==(const RsiOptions&) const = default;
};

// The codes are the order of the labels too.
enum class RsiVerdict : uint8_t {
    Keep = 0,
    RevertFrozenPath = 1,
    RevertGuardFailed = 2,
    RevertMetricFailed = 3,
    RevertNoGain = 4,
    SkipNoChanges = 5,
    PausedCancelled = 6,
};

// Done and stopped are final.
enum class RsiRunState : uint8_t { Running = 0, Paused = 1, Done = 2, Stopped = 3 };

struct RsiStep {
    uint32_t iter = 0;
    std::string hypothesis;
    std::string snapshot_before;
    std::string snapshot_after;
    RsiVerdict verdict = RsiVerdict::SkipNoChanges;
    std::optional<double> metric;
    double best_metric = 0;
    bool guard_ok = false;
    std::vector<std::string> changed;
    std::vector<std::string> frozen_hit;
    std::string note;
    uint64_t elapsed_ms = 0;
    uint64_t cost_cents = 0;
    uint64_t at_ms = 0;
    bool operator==(const RsiStep&) const = default;
};

// A kept step still in force (derived while replaying; never written).
struct RsiBest {
    std::string snapshot;
    uint32_t iter = 0;
    double metric = 0;
    bool operator==(const RsiBest&) const = default;
};

struct RsiRun {
    RsiOptions options;
    std::string id;
    std::vector<std::string> frozen; // the effective frozen paths
    std::string base_snapshot;
    std::string best_snapshot;
    std::vector<RsiStep> steps;
    std::vector<RsiBest> bests;
    std::string state_reason;
    uint64_t created_ms = 0;
    double baseline_metric = 0;
    double best_metric = 0;
    uint64_t total_cost_cents = 0;
    uint64_t active_elapsed_ms = 0;
    RsiRunState state = RsiRunState::Running;
    // The driver's live copy only: where the current stretch of active time began.
    uint64_t resumed_ms = 0;
};

// "keep", "revert_frozen", "revert_guard", "revert_metric", "revert_no_gain", "no_changes",
// "cancelled".
std::string_view rsi_verdict_word(RsiVerdict verdict);
// Any unknown word counts as "no_changes".
RsiVerdict rsi_verdict_from_word(std::string_view word);
// "running", "paused", "done", "stopped": English on screen in every language.
std::string_view rsi_state_word(RsiRunState state);
// Every word but "running", "done" and "stopped" counts as paused.
RsiRunState rsi_state_from_word(std::string_view word);
// "max" or "min".
std::string_view metric_direction_word(MetricDirection direction);
// "max", "higher", "maximize" in any case give Max; "min", "lower", "minimize" Min; else Invalid.
MetricDirection metric_direction_parse(std::string_view text);

// YYYYMMDD-HHMMSS of the UTC time, so later runs sort after earlier ones as text.
std::string rsi_run_id(uint64_t unix_ms);

} // namespace quarnel::agent
