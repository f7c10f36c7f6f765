// The follow-up requests the app queues reach the worker through the run loop; without a worker
// their waits end at once, and the refresh key's effect is taken only for the current refresh.
#include "tui/follow_ups_posts.h"

#include "app/follow_ups_apply.h"
#include "tui/main_loop.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"
#include "app/followups_state.h"

#include <gtest/gtest.h>

namespace quarnel::tui {
namespace {

// Every lookup through the callback gives nullopt, so the context does not vary with the machine
// the test runs on. No worker is attached here, which is the state both tests rely on.
std::unique_ptr<UiContext> posts_test_ui()
{
    TuiStartParams params;
    params.fullscreen = false;
    return terminal_detect(params, 60, 12, [](std::string_view) { return std::nullopt; });
}

// Matches within one transcript entry only: a text split over two entries is not found.
bool posts_transcript_has(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(FollowUpsPosts, WithoutAWorkerTheWaitsEndAtOnce)
{
    std::unique_ptr<UiContext> ui = posts_test_ui();
    app::AppState& state = *ui->app.state;
    app::followups_auto_job_arm(state);
    // Copied before the call, so the check below reads this request's own flag even if the call
    // replaces the one in the state.
    const auto flag = state.follow_ups->auto_cancel;
    tui_follow_ups_due(*ui);
    EXPECT_TRUE(state.follow_ups->posts.empty());
    EXPECT_FALSE(state.followups_running);
    EXPECT_TRUE(flag->load()) << "the automatic request is over";

    // A request by command leaves one post in the queue until tui_follow_ups_due drains it; with
    // no worker it also puts a line in the transcript.
    app::follow_ups_generate_now(state, std::nullopt, std::chrono::steady_clock::now());
    ASSERT_EQ(state.follow_ups->posts.size(), 1u);
    tui_follow_ups_due(*ui);
    EXPECT_TRUE(state.follow_ups->posts.empty());
    EXPECT_FALSE(state.status.followups_by_command);
    EXPECT_TRUE(posts_transcript_has(state, "follow-ups: the session is not running"));
}

TEST(FollowUpsPosts, TheRefreshEffectIsTakenForTheCurrentRefreshOnly)
{
    std::unique_ptr<UiContext> ui = posts_test_ui();
    app::AppState& state = *ui->app.state;
    EXPECT_FALSE(tui_follow_ups_effect(*ui, app::EffectNone{}));

    // The effect alternative is chosen by index and then given the number 7. True means the effect
    // was taken, even when nothing came of it; EffectNone above gives false.
    app::AppEffect stale(std::in_place_index<EFFECT_REFRESH_FOLLOW_UPS>);
    std::get<EFFECT_REFRESH_FOLLOW_UPS>(stale).numbers = {7};
    EXPECT_TRUE(tui_follow_ups_effect(*ui, stale)) << "no refresh runs: nothing to ask";
    EXPECT_TRUE(state.transcript.empty());

    // A running refresh is set up by hand. Its generation 7 equals the effect's 7, so the same
    // effect now counts as current.
    state.follow_ups->held = app::FollowUpsState{};
    state.follow_ups->held->choices = {"a", "b", "c"};
    state.follow_ups->refreshing = true;
    state.follow_ups->generation = 7;
    state.follow_ups->refresh_cancel = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(tui_follow_ups_effect(*ui, stale));
    EXPECT_FALSE(state.follow_ups->refreshing) << "no worker: the refresh is over";
    EXPECT_TRUE(posts_transcript_has(state, "follow-ups: the session is not running"));
    // Ending the refresh without new prompts leaves the held choices as they were, "a" still
    // first.
    EXPECT_EQ(state.follow_ups->held->choices.front(), "a");
}

} // namespace
} // namespace quarnel::tui
