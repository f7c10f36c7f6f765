// The turn's throughput meter as a turn runs and ends: streamed pieces feed it, each step's usage
// corrects it, and the turn's end leaves the cache share and the rate that the signature and the
// status line show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/app_ctx.h"
#include "app/apply_event.h"
#include "app/app_hooks.h"
#include "app/limits/turn_finish.h"
#include "app/models/models_state.h"
#include "app/status_facts.h"
#include "app/stream_state.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/stream_apply.h"

namespace quarnel::transcript {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TurnMeter : ::testing::Test {
    app::AppCtx ctx;
    app::AppState& state = *ctx.state;
    Clock::time_point now = Clock::now();

    TurnMeter()
    {
        // Wide enough for the signature's long form; no styles, so the line reads plainly.
        state.content_width = 200;
        state.term_cols = 200;
        app::app_hooks(ctx).turn_view_close = stream_turn_end;
    }

    // A turn of one step: `pieces` answer texts 0.5 s apart, then the step's end with its usage.
    void run_turn(int pieces, std::string piece, uint64_t input, uint64_t output, uint64_t cache_read,
                  uint8_t running = 1)
    {
        stream_turn_begin(state, now);
        state.turn_running = running;
        for (int i = 0; i < pieces; ++i) {
            stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, piece), now);
            now += 500ms;
        }
        now -= 500ms;
        session::TurnStreamUpdate end = stream_step_end(input, output);
        end.usage.cache_read = cache_read;
        stream_event_apply(state, std::move(end), now);
        now += 100ms;
        (void)app::turn_finish(ctx, std::nullopt, now, 0);
    }

    std::string signature() const { return state.transcript.empty() ? "" : state.transcript.back(); }
};

TEST_F(TurnMeter, TheTurnsEndLeavesItsRateAndCacheShare)
{
    struct Case {
        const char* what;
        std::string piece;
        uint64_t output;
        uint8_t running;
        app::RateKind kind;
        float rate;
        const char* shown; // in the signature; none: no rate there
    };
    // Four pieces of 100 ASCII bytes, 0.5 s apart: 1.5 s streamed, 100 tokens estimated.
    const std::string ascii(100, 'a');
    std::string cyrillic;
    for (int i = 0; i < 50; ++i)
        cyrillic += "\xd0\xb6";
    const Case cases[] = {
        // The provider's 200 counted tokens over 1.5 s.
        {"counted", ascii, 200, 1, app::RateKind::Exact, 200 / 1.5f, " \xc2\xb7 133 tps"},
        // No count: the estimate stands in and marks the rate.
        {"estimated", ascii, 0, 1, app::RateKind::Estimated, 100 / 1.5f, " \xc2\xb7 67 tps"},
        // Other bytes weigh a sixth of a token each: four pieces of 100 such bytes.
        {"other bytes", cyrillic, 0, 1, app::RateKind::Estimated, (400 / 6.0f) / 1.5f, " \xc2\xb7 44 tps"},
        // An interrupted turn stores nothing and shows no rate.
        {"interrupted", ascii, 200, 2, app::RateKind::None, 0, nullptr},
    };
    for (const Case& c : cases) {
        state.status = app::StatusFacts{};
        state.stream->meter.calibration = 1;
        state.transcript.clear();
        run_turn(4, c.piece, 1000, c.output, 250, c.running);
        EXPECT_EQ(state.status.last_rate_kind, c.kind) << c.what;
        EXPECT_NEAR(state.status.last_rate, c.rate, 0.01) << c.what;
        if (c.shown)
            EXPECT_NE(signature().find(c.shown), std::string::npos) << c.what << ": " << signature();
        else
            EXPECT_EQ(signature().find(" tps"), std::string::npos) << c.what << ": " << signature();
        if (c.running == 1) {
            EXPECT_EQ(state.status.cache_last, 25) << c.what;
            EXPECT_EQ(state.status.cache_samples, 1u) << c.what;
        } else {
            EXPECT_FALSE(state.status.cache_last) << c.what;
        }
        // The meter is idle again: no measure, nothing counted.
        EXPECT_FALSE(state.stream->meter.measure_open) << c.what;
        EXPECT_EQ(state.stream->meter.output_tokens, 0u) << c.what;
        EXPECT_EQ(state.stream->meter.streamed.count(), 0) << c.what;
    }
}

TEST_F(TurnMeter, CountedTokensCalibrateTheNextTurnsEstimate)
{
    const std::string ascii(100, 'a');
    // 200 counted against 100 estimated: the calibration moves 30% of the way to 2.
    run_turn(4, ascii, 10, 200, 0);
    EXPECT_NEAR(state.stream->meter.calibration, 1.3, 1e-5);
    EXPECT_EQ(state.status.cache_last, 0) << "no cached input is a share of 0";
    // The next turn's pieces weigh 1.3 times as much while they stream.
    stream_turn_begin(state, now);
    state.turn_running = 1;
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, ascii), now);
    EXPECT_NEAR(state.stream->meter.estimated, 32.5, 1e-4);
    EXPECT_TRUE(state.stream->meter.measure_open);
    // The live rate shows once a quarter second has streamed.
    EXPECT_EQ(state.stream->meter.rate, 0);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, ascii), now + 500ms);
    EXPECT_GT(state.stream->meter.rate, 0);
    // A count far above the estimate moves the calibration toward 4 at most.
    session::TurnStreamUpdate end = stream_step_end(10, 1'000'000);
    stream_event_apply(state, std::move(end), now + 600ms);
    EXPECT_NEAR(state.stream->meter.calibration, 1.3f + (4 - 1.3f) * 0.3f, 1e-4);
}

TEST_F(TurnMeter, AStepWithoutStreamedTextLeavesTheCalibrationAlone)
{
    stream_turn_begin(state, now);
    state.turn_running = 1;
    stream_event_apply(state, stream_step_end(10, 500), now + 1s);
    EXPECT_EQ(state.stream->meter.calibration, 1);
    EXPECT_EQ(state.stream->meter.output_tokens, 500u);
    (void)app::turn_finish(ctx, std::nullopt, now + 2s, 0);
    EXPECT_EQ(state.status.last_rate_kind, app::RateKind::None) << "nothing streamed: no time to divide by";
    EXPECT_EQ(signature().find(" tps"), std::string::npos) << signature();
}

TEST_F(TurnMeter, AShortTurnAfterALongOneShowsNoRateOfTheLongOne)
{
    const std::string ascii(100, 'a');
    run_turn(4, ascii, 10, 200, 0);
    ASSERT_NE(signature().find(" \xc2\xb7 133 tps"), std::string::npos) << signature();
    // One piece and its step 50 ms later: too short a stream to store a rate of its own.
    stream_turn_begin(state, now);
    state.turn_running = 1;
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, ascii), now);
    stream_event_apply(state, stream_step_end(10, 30), now + 50ms);
    (void)app::turn_finish(ctx, std::nullopt, now + 60ms, 0);
    EXPECT_EQ(signature().find(" tps"), std::string::npos) << signature();
    // The status line still has the last rate a turn stored.
    EXPECT_NEAR(state.status.last_rate, 200 / 1.5f, 0.01);
}

} // namespace
} // namespace quarnel::transcript
