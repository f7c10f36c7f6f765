#include "app/limits/fold_result.h"
#include "app/limits/throughput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarnel::app {
namespace {

using std::chrono::milliseconds;
using Instant = ThroughputMeter::Instant;

TEST(FoldResult, LocalTimeStamps)
{
    state::Zone utc;
    std::string text;
    local_time_stamp(nullptr, 0, text);
    EXPECT_EQ(text, "");
    // 2026-12-03 14:05 UTC.
    local_time_stamp(&utc, 1'796'306'700, text);
    EXPECT_EQ(text, "14:05 03.12");
    std::string line = "╰─ 3 steps";
    state::Zone plus_one;
    plus_one.rule = state::tz_rule_parse("XYZ-1");
    // 2024-02-29 23:59:59 UTC is 00:59 on the first of March one hour east.
    local_time_stamp(&plus_one, 1'709'251'199, line);
    EXPECT_EQ(line, "╰─ 3 steps · 00:59 01.03");
}

TEST(FoldResult, ThroughputMeter)
{
    ThroughputMeter meter;
    const Instant t0 = Instant(std::chrono::seconds(10));
    throughput_meter_tick(meter, 400, 0, t0);
    EXPECT_EQ(meter.estimated, 0) << "no measure open";
    meter.measure_open = t0;
    throughput_meter_tick(meter, 400, 60, t0);
    EXPECT_FLOAT_EQ(meter.estimated, 110);
    EXPECT_EQ(meter.first_tick, t0);
    EXPECT_EQ(meter.rate, 0) << "under a quarter second";
    throughput_meter_tick(meter, 400, 0, t0 + milliseconds(500));
    EXPECT_NEAR(meter.segment.count(), 0.5, 1e-9);
    const double expected = (110 * std::exp(-0.5 / 3) + 100) / ((1 - std::exp(-0.5 / 3)) * 3);
    EXPECT_NEAR(meter.rate, expected, 1e-2);
    // A gap is capped at one second.
    throughput_meter_tick(meter, 4, 0, t0 + milliseconds(5500));
    EXPECT_NEAR(meter.segment.count(), 1.5, 1e-9);

    throughput_meter_stop(meter, t0 + milliseconds(6000));
    EXPECT_NEAR(meter.streamed.count(), 2.0, 1e-9);
    EXPECT_FALSE(meter.first_tick);
    EXPECT_FALSE(meter.last_tick);

    // Counted tokens pull the calibration toward them, within 0.25..4.
    const float estimated = meter.estimated;
    EXPECT_FALSE(throughput_meter_calibrate(meter, 1000, false, true));
    const float ratio = std::min(4.0f, 1000.0f / estimated);
    EXPECT_NEAR(meter.calibration, (ratio - 1) * 0.3f + 1, 1e-4);
    EXPECT_EQ(meter.estimated, 0);
    meter.estimated = 5;
    EXPECT_TRUE(throughput_meter_calibrate(meter, 0, false, true));
    EXPECT_FLOAT_EQ(meter.counted, 1005);
}

} // namespace
} // namespace quarnel::app
