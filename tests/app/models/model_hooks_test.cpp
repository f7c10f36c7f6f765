/*
 * Installs the model hooks into an AppHooks and then calls them as their users would, on a state
 * filled in by hand. The checks read the effect from that state: the notice lines, the limits, the
 * pair in use and its label.
 */
#include "app/models/model_hooks.h"
#include "session/app_event.h"
#include "tests/app/models/app_fixture.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

TEST(ModelHooks, InstalledHooksFollowSettingsAndLimits)
{
    AppHooks hooks;
    app_model_hooks_install(hooks);
    ASSERT_TRUE(hooks.settings_reload_on_change);
    ASSERT_TRUE(hooks.apply_model_limits);

    AppState state;
    state.current_model = "m";
    state.current_account = "openai";
    state.settings.steps = 1;
    // The baseline for the comparison: steps is 1 here and 2 in the reloaded settings, so steps is
    // what the notice names.
    state.models->follow.settings_saved = state.settings;
    state.models->follow.settings_file_seen = true;
    session::SettingsReloaded reloaded;
    reloaded.settings.steps = 2;
    SettingsReloadReport report = hooks.settings_reload_on_change(state, std::move(reloaded));
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(test::plain_lines(state).back(), "settings.toml: steps changed — in force after a restart of this session");

    // The entry for m comes second, so limits of 1 would show that the entry was taken by position
    // and not by model name.
    session::ModelLimitsRecord limits{"openai", {{"other", 1, 1, {}}, {"m", 256'000, 64'000, {}}}};
    hooks.apply_model_limits(state, std::move(limits));
    EXPECT_EQ(state.context_window, 256'000u);
    EXPECT_TRUE(state.models->context_window_explicit);
    EXPECT_EQ(state.models->output_limit, 64'000u);
}

TEST(ModelHooks, TheTurnsOwnSwitchIsAppliedWithoutASecondNotice)
{
    AppHooks hooks;
    app_model_hooks_install(hooks);
    ASSERT_TRUE(hooks.set_model);
    AppState state;
    state.current_model = "m";
    state.current_account = "openai";
    hooks.set_model(state, "fallback@anthropic");
    EXPECT_EQ(state.current_model, "fallback");
    EXPECT_EQ(state.current_account, "anthropic");
    EXPECT_EQ(state.models->model_before, "m@openai");
    EXPECT_EQ(state.status.model_label, "fallback@anthropic");
    EXPECT_TRUE(state.transcript.empty());
}

} // namespace
} // namespace quarnel::app
