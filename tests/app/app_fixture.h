// A UI context whose hooks record what they were asked, for the event tests.
#pragma once

#include "app/app_effect.h"
#include "app/apply_event.h"
#include "session/app_event.h"

#include <string>
#include <vector>

namespace quarnel::app::app_test {

// Starts from a default theme and empties its reset sequence, so rows drawn with it gain no reset
// bytes and the tests can compare them with plain strings.
inline Theme bare_theme()
{
    Theme theme;
    theme.reset.clear();
    return theme;
}

struct RecordingScreen final : AppScreen {
    bool full = false;
    int clears = 0;
    int follows = 0;
    bool fullscreen() const override { return full; }
    void follow_end() override { ++follows; }
    void clear_all() override { ++clears; }
    void resize(uint16_t, uint16_t) override {}
};

// The constructor's hooks capture `this` and `ctx.view` points at the `screen` member. A copied or
// moved fixture would still reach into the old object, so build it where it is used and leave it
// there.
struct AppFixture {
    AppCtx ctx;
    RecordingScreen screen;
    // Holds one entry per recorded hook call, in the order the hooks ran. Tests compare the whole
    // list or index into it, so a new hook that pushes here can shift their expectations.
    std::vector<std::string> calls;
    // Lies an hour past the clock's epoch, so a test can subtract a few seconds and still have a
    // time after the epoch.
    Instant now = Instant{} + std::chrono::hours(1);

    AppFixture()
    {
        ctx.state->theme = bare_theme();
        ctx.view = &screen;
        AppHooks& hooks = app_hooks(ctx);
        hooks.stream_event_apply = [this](AppState&, session::TurnStreamUpdate&&, Instant) { calls.push_back("stream"); };
        hooks.session_start_next_turn = [this](AppCtx&, Instant) { calls.push_back("next-turn"); };
        // Marks the turn as running as well as recording the call, so steps that come after it see
        // a turn in progress.
        hooks.turn_started = [this](AppCtx& c, Instant) {
            calls.push_back("turn-started");
            c.state->turn_running = 1;
        };
        hooks.terminal_window_check = [this](AppCtx&) { calls.push_back("window-check"); };
        hooks.turn_begin = [this](AppState&, std::string_view message, std::vector<std::string>) {
            calls.push_back("turn-begin");
            return TurnJob{std::string(message), {}, {}, {}, {}};
        };
        hooks.submit_prompt = [this](AppState&, std::string_view prompt, std::string_view echo, std::string_view plan) {
            calls.push_back("submit");
            return TurnJob{std::string(prompt), {}, std::string(echo), std::string(plan), {}};
        };
        hooks.worker_post_job = [this](AppCtx&, std::string_view job) { calls.push_back("job:" + std::string(job)); };
        hooks.draw_job_header = [this](AppState& s, const JobRecord& job, uint8_t status, std::string_view) {
            calls.push_back("header:" + job.log + ":" + std::to_string(status));
            s.transcript.push_back("job " + job.log);
            return true;
        };
        hooks.context_sheet_refresh = [this](AppState&) { calls.push_back("context-refresh"); };
        hooks.rsi_evaluation_prompt = [](const session::RsiRunState& run, uint32_t iteration, uint32_t max) {
            return "evaluate " + run.name + " " + std::to_string(iteration) + "/" + std::to_string(max);
        };
    }

    AppState& state() { return *ctx.state; }

    AppEffect apply(session::AppEvent event)
    {
        // The effect that answers the event is returned, while effects handed to the callback land
        // in `sunk`. The two are kept apart so a test can check either one alone.
        return app_apply_event(ctx, std::move(event), now, [this](AppEffect&& effect) { sunk.push_back(std::move(effect)); });
    }
    std::vector<AppEffect> sunk;
};

} // namespace quarnel::app::app_test
