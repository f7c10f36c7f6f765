// agent/ratchet/rsi_views.h: how a person sees a ratchet run: the one display form of metric
// numbers, the verdict labels, the multi-line status text, the one-line summary, the JSON view,
// and the one-line hypothesis a step records. Texts for the person are Russian when the UI
// language is and the thread is not English-only. Pure functions, any thread.
#pragma once

#include "agent/ratchet/rsi_run.h"

#include <string>
#include <string_view>

namespace quarnel::agent {

// "nan" for a value that is not finite; a whole number when within 1e-9 of one and below 1e15 in
// size; else four decimals with trailing zeros (and a trailing point) removed.
std::string format_metric_value(double value);

// "KEEP", "REVERT (frozen path)", ... "PAUSED (cancelled)".
std::string rsi_verdict_label(RsiVerdict verdict);

// The header, the metric line, the reason line when there is a reason, and one line per step
// (or "  (no iterations yet)"); every line ends with a line feed.
std::string rsi_status_text(const RsiRun& run);

// "rsi ID [STATE] (REASON) · N/MAX iters · base B -> best C · TASK".
std::string rsi_run_summary_line(const RsiRun& run);

// The run as one JSON object, without a line feed.
std::string rsi_run_to_json(const RsiRun& run);

// The text after the first "HYPOTHESIS:" or "Hypothesis:" marker that has one, else the first
// line that is not blank, else "iteration"; clipped with rsi_first_line_clip.
std::string rsi_hypothesis_from_answer(std::string_view answer);
// The first line, trimmed; cut to 140 bytes at a character boundary with "…" when longer.
std::string rsi_first_line_clip(std::string_view text);

} // namespace quarnel::agent
