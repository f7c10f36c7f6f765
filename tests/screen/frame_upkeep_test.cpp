// What the frame does before it draws: the theme it puts on screen (the configured one or the one
// the settings window previews) with the transcript recoloured, the limit wait's countdown and the
// continuation notice, the turn's progress row, and the transcript sheet that follows the log.
#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "app/models/settings_window.h"
#include "app/stream_state.h"
#include "render/theme/theme.h"
#include "render/transcript_log.h"
#include "screen/frame_build.h"
#include "screen/theme_step.h"
#include "transcript/sheet_content.h"
#include "app/models/models_state.h"

namespace quarnel::screen {
namespace {

using std::chrono::seconds;

// Each test sets up one AppState, runs frame_build on it one or more times and reads back what the
// call left: the theme, the transcript, the stall label, the sheet entries and the lines of the
// frame. The fixture fixes the size at 100 by 40 and the clock at 5000 seconds, so waits are
// written as offsets from now and the expected minutes are exact. State carries over from one
// frame_build to the next within a test, so the later checks depend on the order of the earlier
// steps.
struct FrameUpkeep : ::testing::Test {
    app::AppState state;
    app::Instant now{seconds(5000)};

    FrameUpkeep()
    {
        state.term_cols = 100;
        state.term_rows = 40;
        state.content_width = 100;
        // A tip row would add text of its own to the lines that shows() searches.
        state.settings.hints = state::SettingToggle::Off;
        state.frame->now = now;
        state.theme_config.name = "dark";
        // The theme has to match its configuration from the start, or the first frame_build would
        // already count as a theme change.
        state.theme = render::theme_build(state.theme_config);
    }
    render::Theme built(std::string_view name) const
    {
        // Only the name is replaced in the copy, so the expected theme keeps the test's other
        // theme settings.
        render::ThemeConfig config = state.theme_config;
        config.name = std::string(name);
        return render::theme_build(config);
    }
    std::vector<std::string> shown() const
    {
        // count marks the end of this frame's lines; entries the container may hold beyond it are
        // not part of the frame and must not be searched.
        return {state.frame->lines.lines.begin(), state.frame->lines.lines.begin() + state.frame->lines.count};
    }
    bool shows(std::string_view text) const
    {
        for (const std::string& line : shown())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(FrameUpkeep, AChangedThemeIsAppliedOnceAndTheTranscriptRecoloured)
{
    const render::Theme dark = state.theme;
    // A transcript line carries its colour codes inside the text, so a theme change has to rewrite
    // the stored lines and not just the theme.
    state.transcript = {dark.role(render::ThemeRole::Heading) + "title" + dark.reset};
    frame_build(state);
    EXPECT_EQ(state.theme, dark) << "the start-up theme is the configured one";
    // theme_drawn stays empty as long as no frame has changed the theme.
    EXPECT_FALSE(state.theme_drawn);

    state.theme_config.name = "light";
    frame_build(state);
    const render::Theme light = built("light");
    EXPECT_EQ(state.theme, light);
    EXPECT_EQ(state.transcript[0], light.role(render::ThemeRole::Heading) + "title" + light.reset);
    ASSERT_TRUE(state.theme_drawn);
    // The old theme is kept here because it is the one still on the screen until the draw step
    // runs.
    EXPECT_EQ(*state.theme_drawn, dark);

    // A second change before the draw step looked: the screen still shows the first theme.
    state.theme_config.name = "dracula";
    frame_build(state);
    EXPECT_EQ(state.theme, built("dracula"));
    // Were theme_drawn overwritten at each change it would now be light, a theme that never
    // reached the screen.
    EXPECT_EQ(*state.theme_drawn, dark);
    EXPECT_EQ(state.transcript[0], built("dracula").role(render::ThemeRole::Heading) + "title" + light.reset);
}

TEST_F(FrameUpkeep, TheSettingsWindowPreviewsTheThemeRowUnderItsSelection)
{
    app::settings_window_open(state, app::SETTINGS_APPEARANCE);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    std::optional<size_t> dracula;
    // Selection goes by row index, so the row is looked up. The kind is tested first because sub
    // is read as a theme number for Theme rows only.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::Theme && app::settings_theme_name(rows[i].sub) == "dracula")
            dracula = i;
    ASSERT_TRUE(dracula);
    app::settings_select(state, *dracula);
    EXPECT_EQ(frame_theme_wanted(state), "dracula");
    frame_build(state);
    EXPECT_EQ(state.theme, built("dracula"));
    EXPECT_EQ(state.theme_config.name, "dark") << "a preview writes nothing";
    EXPECT_GE(state.theme_cache.entries.size(), render::PALETTE_COUNT) << "every palette is built at once";

    // Only the flag changes here; the selection is still on the dracula row, so it is the open
    // window that makes a preview count.
    state.accounts_window.open = false;
    frame_build(state);
    EXPECT_EQ(state.theme, built("dark")) << "closing the window goes back to the configured theme";
}

TEST_F(FrameUpkeep, WithColoursOffTheThemeIsLeftAlone)
{
    state.theme_config.no_colour = true;
    // The constructor built a coloured theme, so it is built again after the switch to get the
    // plain one that must survive the name change.
    state.theme = render::theme_build(state.theme_config);
    const render::Theme plain = state.theme;
    state.theme_config.name = "light";
    frame_build(state);
    EXPECT_EQ(state.theme, plain);
}

TEST_F(FrameUpkeep, AWaitForALimitCountsDownAndTheContinuationIsTold)
{
    state.theme = render::theme_build({.no_colour = true});
    // The deadline is 150 seconds away, two and a half minutes, and the label below says 3m: part
    // of a minute counts as a whole one.
    state.models->retry.retry_wait =
        app::RetryWait{"\u21BB limit resets in 3m \u2014 continuing then (Esc cancels)", now + seconds(150),
                       app::RetryClass::Limit};
    frame_build(state);
    EXPECT_EQ(state.stream->stall_label, "limit, resets in 3m (Esc cancels)");
    EXPECT_TRUE(shows("\u21BB limit resets in 3m \u2014 continuing then (Esc cancels)"));

    // The deadline was at 150 seconds, so the clock is now 50 seconds past it.
    state.frame->now = now + seconds(200);
    frame_build(state);
    EXPECT_EQ(state.stream->stall_label, "limit, resets in 0m (Esc cancels)") << "a passed deadline counts 0";

    // A network wait is no limit: no label, but the notice still says what comes.
    state.models->retry.retry_wait->retry_class = app::RetryClass::Network;
    frame_build(state);
    // The label left by the two frames before must be cleared, not merely left unset.
    EXPECT_EQ(state.stream->stall_label, "");
    state.models->retry.retry_wait.reset();
    frame_build(state);
    // The notice is drawn from the wait itself, so it is gone in the first frame after the reset.
    EXPECT_FALSE(shows("(Esc cancels)"));
}

TEST_F(FrameUpkeep, ARunningTurnShowsItsProgressRowUnlessAQuestionIsPending)
{
    state.theme = render::theme_build({.no_colour = true});
    state.turn_running = 1;
    // Busy for 42 seconds at the fixed clock, which gives the 42s expected below.
    state.busy_since = now - seconds(42);
    frame_build(state);
    EXPECT_TRUE(shows("waiting on the provider")) << shown()[0];
    EXPECT_TRUE(shows("42s")) << "past 30 seconds the wait shows its time";

    // A limit reset the provider named: the row carries the countdown label.
    state.stream->stall_until = std::optional<app::Instant>(now + seconds(600));
    frame_build(state);
    EXPECT_TRUE(shows("limit, resets in 10m (Esc cancels)"));

    // An empty request is enough, since only its presence hides the row; the turn and the stall
    // deadline stay set.
    state.pending_permission.emplace();
    frame_build(state);
    EXPECT_FALSE(shows("limit, resets in"));
}

TEST_F(FrameUpkeep, TheOpenTranscriptSheetFollowsTheLog)
{
    // The sheet is opened while the log is still empty, so the question can reach its entries only
    // through the refill in frame_build.
    transcript::transcript_sheet_open(state, {}, now);
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "first question");
    frame_build(state);
    bool found = false;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        found = found || entry.text.find("first question") != std::string::npos;
    EXPECT_TRUE(found) << "the frame refilled the sheet";
}

} // namespace
} // namespace quarnel::screen
