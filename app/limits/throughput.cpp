/*
 * Estimates tokens per second from character counts, with recent text weighing more than old.
 * Ticks build up an estimate, a stop closes the measure, and a calibrate call then settles the
 * estimate against the reported count. Stopping clears first_tick, so a caller has to note whether
 * a measure ran before it stops the meter, and pass that on as `measured`.
 */
#include "app/limits/throughput.h"

#include <algorithm>
#include <cmath>

namespace quarnel::app {

namespace {

// Text that streamed 3 seconds ago weighs about 0.37 of fresh text.
constexpr double DECAY_SECONDS = 3.0;
constexpr float CALIBRATION_MIN = 0.25f;
constexpr float CALIBRATION_MAX = 4.0f;

std::chrono::duration<double> capped_gap(ThroughputMeter::Instant from, ThroughputMeter::Instant to)
{
    // A pause adds at most one second, so a long stall doesn't drag the rate down to nothing.
    const std::chrono::duration<double> gap = to - from;
    return std::clamp(gap, std::chrono::duration<double>(0), std::chrono::duration<double>(1));
}

} // namespace

void throughput_meter_tick(ThroughputMeter& meter, uint64_t answer_chars, uint64_t other_chars,
                           ThroughputMeter::Instant now)
{
    if (answer_chars + other_chars == 0 || !meter.measure_open)
        return;
    // Four answer characters or six others make one token before calibration: 400 and 60 give 100
    // + 10 = 110.
    const float e = float((answer_chars * 0.25 + other_chars / 6.0) * meter.calibration);
    meter.estimated += e;
    if (meter.last_tick) {
        const std::chrono::duration<double> gap = capped_gap(*meter.last_tick, now);
        meter.segment += gap;
        if (gap.count() > 0.001)
            meter.recent *= float(std::exp(-gap.count() / DECAY_SECONDS));
    } else {
        meter.first_tick = now;
    }
    meter.last_tick = now;
    meter.recent += e;
    const double t = (meter.streamed + meter.segment).count();
    // Dividing by the weight gathered so far corrects the slow start: after 3 seconds the divisor
    // is about 1.9, so 190 recent tokens read as 100 per second. Under a quarter second it is too
    // small to give a steady figure, and the rate is 0.
    meter.rate = t >= 0.25 ? float(meter.recent / ((1 - std::exp(-t / DECAY_SECONDS)) * DECAY_SECONDS)) : 0;
}

void throughput_meter_stop(ThroughputMeter& meter, ThroughputMeter::Instant now)
{
    if (!meter.first_tick) {
        meter.segment = {};
        meter.last_tick.reset();
        return;
    }
    meter.first_tick.reset();
    // The time since the last tick counts too, up to one second.
    meter.streamed += (meter.last_tick ? capped_gap(*meter.last_tick, now) : std::chrono::duration<double>(0)) +
                      meter.segment;
    meter.segment = {};
    meter.last_tick.reset();
}

void throughput_meter_reset(ThroughputMeter& meter, std::optional<ThroughputMeter::Instant> measure_open)
{
    const float calibration = meter.calibration;
    meter = ThroughputMeter{};
    meter.calibration = calibration;
    meter.measure_open = measure_open;
}

bool throughput_meter_calibrate(ThroughputMeter& meter, uint64_t output_tokens, bool first_flag, bool measured)
{
    bool seen = false;
    if (measured) {
        if (output_tokens > 0 && !first_flag) {
            meter.counted += float(output_tokens);
            if (meter.estimated > 0) {
                // Multiplying by the old calibration undoes its share in the estimate. At
                // calibration 1, an estimate of 100 against 150 counted gives a ratio of 1.5, and
                // the 0.3 step moves calibration to 1.15.
                const float ratio = std::clamp(float(output_tokens) * meter.calibration / meter.estimated,
                                               CALIBRATION_MIN, CALIBRATION_MAX);
                meter.calibration = std::clamp((ratio - meter.calibration) * 0.3f + meter.calibration,
                                               CALIBRATION_MIN, CALIBRATION_MAX);
            }
        } else {
            // Without a usable count the estimate itself is added to the total.
            meter.counted += meter.estimated;
            seen = meter.estimated > 0 || output_tokens > 0;
        }
    }
    // Cleared even when nothing was measured, so the next answer starts from 0.
    meter.estimated = 0;
    return seen;
}

} // namespace quarnel::app
