// agent/ratchet/rsi_metric.h: what the ratchet reads from and says about its guard and metric
// commands: the outcome of an evaluation, the number in a metric command's output, the median of
// repeated runs, the one-line summary and output tail of a command, the failure texts, and the
// duration syntax of the options. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The result of measuring: the median of the runs, or why there is none.
struct RsiEvalOutcome {
    enum class Kind : uint8_t { Measured, GuardFailed, MetricFailed, Cancelled };
    Kind kind = Kind::Cancelled;
    double value = 0;            // Measured: the median
    std::vector<double> values;  // Measured: every run's value, in run order
    uint64_t elapsed_ms = 0;     // the command runs' time so far, guard included
    bool exited = false;         // Failed: the command exited with a code
    int32_t exit_code = 0;
    std::string output;          // Failed: what the command printed (or why it gave no number)
    bool operator==(const RsiEvalOutcome&) const = default;
};

// The metric in a command's output: from the last line up, the first "METRIC:", "RSI_METRIC="
// or "metric:" marker followed by a finite number; else the last word of the output that is one.
std::optional<double> metric_value_read(std::string_view output);
// One word as a finite decimal number, after quotes, brackets, commas and semicolons are stripped.
std::optional<double> metric_word_parse(std::string_view word);
// The middle value of a sorted copy (the mean of the two middle ones for an even count).
double metric_median(std::span<const double> values);

// The command's words joined by single blanks, cut to 80 characters with "…".
std::string command_summary(std::string_view command);
// The last three non-empty lines joined by " | ", cut to 240 characters with "…"; "(no output)"
// (translated when `russian`) when there is none.
std::string command_output_tail(std::string_view output, bool russian);
// "LABEL exit N `SUMMARY`: TAIL", English always: the note an iteration records.
std::string rsi_command_failure_note(std::string_view label, std::string_view command, const RsiEvalOutcome& failed);
// "HEADER (exit N) `SUMMARY`: TAIL" in the UI language: a failed baseline.
std::string rsi_baseline_failure_text(std::string_view header, std::string_view command, const RsiEvalOutcome& failed);

// "7d", "90 m", "30s"...: a whole number above zero and a unit d, h, m or s, as seconds.
std::optional<uint64_t> duration_parse_secs(std::string_view text);

} // namespace quarnel::agent
