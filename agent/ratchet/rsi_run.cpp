// agent/ratchet/rsi_run.cpp: the stored words of verdicts, states and directions, and the run id.
#include "agent/ratchet/rsi_run.h"

#include "text/ascii.h"
#include "text/dates.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// Converts verdicts, run states and metric directions to fixed words and back, and derives a run
// id from a time. Verdicts use one table for both ways, while states and directions have separate
// branches for each way, which must be kept in step. Unknown verdict and state words fall back to
// an ordinary value without an error; only direction parsing reports Invalid.
struct VerdictWord {
    RsiVerdict verdict;
    std::string_view word;
};

constexpr auto each_verdict_words_text = [](auto& row, auto&& text) { text(row.word); };
constexpr auto VERDICT_WORDS_PACKED = text::pack_rows(
    [] {
        // A verdict without a row here would be written as "no_changes" and read back as
        // SkipNoChanges.
        return std::to_array<VerdictWord>({
            {RsiVerdict::Keep, "keep"},
            {RsiVerdict::RevertFrozenPath, "revert_frozen"},
            {RsiVerdict::RevertGuardFailed, "revert_guard"},
            {RsiVerdict::RevertMetricFailed, "revert_metric"},
            {RsiVerdict::RevertNoGain, "revert_no_gain"},
            {RsiVerdict::SkipNoChanges, "no_changes"},
            {RsiVerdict::PausedCancelled, "cancelled"},
        });
    },
    each_verdict_words_text);
constexpr text::RowsView<text::packed_rows<VERDICT_WORDS_PACKED, decltype(each_verdict_words_text)>> VERDICT_WORDS{};

} // namespace

std::string_view rsi_verdict_word(RsiVerdict verdict)
{
    for (const VerdictWord& row : VERDICT_WORDS)
        if (row.verdict == verdict)
            return row.word;
    return "no_changes";
}

RsiVerdict rsi_verdict_from_word(std::string_view word)
{
    // The match is exact, with no trimming or case folding, unlike metric_direction_parse.
    for (const VerdictWord& row : VERDICT_WORDS)
        if (row.word == word)
            return row.verdict;
    return RsiVerdict::SkipNoChanges;
}

std::string_view rsi_state_word(RsiRunState state)
{
    switch (state) {
    case RsiRunState::Running: return "running";
    case RsiRunState::Paused: return "paused";
    case RsiRunState::Done: return "done";
    case RsiRunState::Stopped: return "stopped";
    }
    // Reached only by a value outside the four enumerators.
    return "paused";
}

RsiRunState rsi_state_from_word(std::string_view word)
{
    if (word == "running")
        return RsiRunState::Running;
    if (word == "done")
        return RsiRunState::Done;
    if (word == "stopped")
        return RsiRunState::Stopped;
    // Takes both "paused" and unknown words, so an unrecognized state is never read as running.
    return RsiRunState::Paused;
}

std::string_view metric_direction_word(MetricDirection direction)
{
    // Invalid also comes out as "min", so callers need to reject it beforehand, as rsi_plan_parse
    // does.
    return direction == MetricDirection::Max ? "max" : "min";
}

MetricDirection metric_direction_parse(std::string_view text)
{
    const std::string word = text::ascii_lower(text::trim_unicode_white_space(text));
    if (word == "min" || word == "lower" || word == "minimize")
        return MetricDirection::Min;
    if (word == "max" || word == "higher" || word == "maximize")
        return MetricDirection::Max;
    return MetricDirection::Invalid;
}

std::string rsi_run_id(uint64_t unix_ms)
{
    // Division drops the milliseconds: 1000 and 1999 both pass on second 1 and so share an id.
    return text::utc_stamp_compact(static_cast<int64_t>(unix_ms / 1000));
}

} // namespace quarnel::agent
