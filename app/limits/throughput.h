// app/limits/throughput.h: the live tokens-per-second figure of a streaming answer or a history
// fold: estimated from streamed characters, corrected by the token counts the provider reports;
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quarnel::app {

struct ThroughputMeter {
    using Instant = std::chrono::steady_clock::time_point;
    std::chrono::duration<double> segment{0};  // streamed time of the running measure
    std::chrono::duration<double> streamed{0}; // streamed time of finished measures
    std::optional<Instant> measure_open;
    std::optional<Instant> first_tick;
    std::optional<Instant> last_tick;
    uint64_t output_tokens = 0;
    uint64_t input_tokens = 0;
    uint64_t cached_tokens = 0;
    float recent = 0;
    float counted = 0;
    float estimated = 0;
    float calibration = 1;
    float rate = 0;
};

// Characters of answer text and of other text streamed at `now`.
void throughput_meter_tick(ThroughputMeter& meter, uint64_t answer_chars, uint64_t other_chars,
                           ThroughputMeter::Instant now);
// Closes the running measure.
void throughput_meter_stop(ThroughputMeter& meter, ThroughputMeter::Instant now);
// Zeroes the instants, counters and times, keeping the calibration; a measure starts at
// `measure_open` when one is given.
void throughput_meter_reset(ThroughputMeter& meter, std::optional<ThroughputMeter::Instant> measure_open = std::nullopt);
// A usage report of `output_tokens` (with the usage's first flag) after a measure ran: the
// estimate is corrected toward the counted tokens. True when tokens were seen.
bool throughput_meter_calibrate(ThroughputMeter& meter, uint64_t output_tokens, bool first_flag, bool measured);

} // namespace quarnel::app
