#include "app/settings/settings_reload.h"
#include "session/app_event_parts.h"

#include "accounts/credentials/scrub_env.h"
#include "app/models/checker_share.h"
#include "app/models/effort_rules.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "app/settings/settings_follow.h"
#include "app/subagent_state.h"
#include "render/theme/palettes.h"
#include "session/run/setup/process_settings.h"
#include "session/task/crew.h"
#include "tools/index/service.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {


void follow_sidebar(AppState& state, state::SidebarMode sidebar)
{
    PanelLayout layout{state.term_cols, state.side_panel_on, state.content_width, state.side_panel_widths};
    const bool changed = panel_layout_for_sidebar(layout, sidebar);
    state.side_panel_widths = layout.side_panel_widths;
    state.content_width = layout.content_width;
    if (!changed)
        return;
    state.transcript_scroll = 0;
    state.stream_wrap_width = std::max<uint64_t>(state.content_width, 8);
}

// The level the settings now want for the current model, fitted to what it accepts.
std::optional<ai::EffortLevel> effort_resync(AppState& state)
{
    const std::optional<ai::EffortLevel> wanted = app_wanted_effort(state);
    if (!wanted)
        return std::nullopt;
    const ai::EffortLevel level = effort_level_allowed(state, *wanted, state.settings.model_efforts)
                                      ? *wanted
                                      : ai::effort_list_nearest(*wanted, app_effort_levels(state));
    if (level == state.effort_level)
        return std::nullopt;
    state.effort_level = level;
    return level;
}

// The restart into an installed build waits for an idle moment, when the settings allow it.
void follow_restart(AppState& state, const state::Settings& before, Instant read_at)
{
    const state::Settings& after = state.settings;
    if (before.updates == after.updates && before.restart_on_update == after.restart_on_update)
        return;
    UpdateBanner& banner = state.update_banner;
    const bool updates_off = after.updates == state::UpdateSource::Unset || uint8_t(after.updates) > 2;
    const bool restart_off = after.restart_on_update != state::RestartMode::Idle &&
                             after.restart_on_update != state::RestartMode::Seamless;
    if (updates_off || restart_off || !banner.installed_version ||
        banner.restart_done_version == banner.installed_version) {
        banner.idle_restart_at.reset();
        return;
    }
    if (!banner.idle_restart_at)
        banner.idle_restart_at = read_at + IDLE_RESTART_DELAY;
}

// The code index follows a changed `index` setting (unset counts as auto) when the service is
// not in that mode already, so a `/index` switch the file now records is not made twice.
void follow_index_mode(AppState& state, const state::Settings& before)
{
    if (before.index == state.settings.index || !state.code_index)
        return;
    const state::IndexMode wanted = state.settings.index;
    const uint8_t mode = wanted == state::IndexMode::On    ? tools::CODE_INDEX_MODE_ON
                         : wanted == state::IndexMode::Off ? tools::CODE_INDEX_MODE_OFF
                                                           : tools::CODE_INDEX_MODE_AUTO;
    if (tools::code_index_status(*state.code_index).mode == mode)
        return;
    if (mode == tools::CODE_INDEX_MODE_OFF)
        state.index_exclusion_offer.reset();
    tools::code_index_set_mode(state.code_index, mode);
}

// A theme chosen in the file goes on screen with the next frame, as one picked in the window
// does; a name no palette has leaves the theme shown as it is.
void follow_theme(AppState& state, const state::Settings& before)
{
    const std::optional<std::string>& theme = state.settings.theme;
    if (before.theme == theme)
        return;
    if (!theme || *theme == "auto")
        state.theme_config.name = "auto";
    else if (render::palette_find(*theme))
        state.theme_config.name = *theme;
}

// The task runner takes the file's lanes, time limit and subagent effort for the tasks it
// starts next, whatever else the file changed.
void follow_task_runner(AppState& state, const state::Settings& before)
{
    const state::Settings& after = state.settings;
    const std::shared_ptr<session::Crew>& crew = state.subagents->crew_registry;
    if (!crew || (before.task_lanes == after.task_lanes && before.task_minutes == after.task_minutes &&
                  before.ultra_task_effort == after.ultra_task_effort))
        return;
    session::crew_limits_set(*crew, after.task_lanes, after.task_minutes);
    session::crew_subagent_effort_set(*crew, after.ultra_task_effort);
}

} // namespace

SettingsReloadReport app_settings_reload(AppState& state, agent::SettingsLoadResult read, Instant read_at)
{
    const state::Settings before = state.settings;
    SettingsFollowContext ctx{state.settings, state.models->follow};
    ctx.permission = state.models->permission_mode.get();
    ctx.current_model = state.current_model;
    ctx.current_account = state.current_account;
    ctx.output_limit_override = state.models->output_limit_override;
    ctx.push_notice = [&](const std::string& text) { app_push_notice(state, text, NoticeStyle{}, 0); };
    ctx.flash_notice = [&](const std::string& text) { flash_for(state, text, read_at); };
    ctx.refresh_model_figures = [&] {
        const ai::EffortSet previous = state.models->effort_ladder.set;
        app_refresh_request_settings(state);
        app_apply_model_limits(state);
        app_effort_levels_refresh(state, previous);
    };
    ctx.effort_resync = [&] { return effort_resync(state); };
    ctx.sidebar_changed = [&](state::SidebarMode sidebar) { follow_sidebar(state, sidebar); };
    SettingsReloadReport report = settings_reload_on_change(ctx, std::move(read), read_at);
    if (!state::settings_equal(before, state.settings)) {
        follow_restart(state, before, read_at);
        follow_theme(state, before);
        follow_task_runner(state, before);
        follow_index_mode(state, before);
        if (before.env_passthrough != state.settings.env_passthrough)
            accounts::set_env_passthrough(state.settings.env_passthrough);
        // The shell's extra directories and variables reach the next command the model runs.
        if (before.bash_path != state.settings.bash_path || before.bash_env != state.settings.bash_env)
            (void)session::process_settings_sink()->shell_settings_set(state.settings.bash_path,
                                                                       state.settings.bash_env);
        // An outside edit of the side models reaches the session's permission checks.
        settings_mirror_update(state);
    }
    return report;
}

SettingsReloadReport app_settings_reloaded(AppState& state, session::SettingsReloaded&& reloaded, Instant now)
{
    agent::SettingsLoadResult read;
    if (reloaded.failure) {
        read.kind = agent::SettingsLoadResult::Kind::Failed;
        read.failure = std::move(*reloaded.failure);
    } else if (reloaded.file_present) {
        read.kind = agent::SettingsLoadResult::Kind::Loaded;
        read.settings = std::move(reloaded.settings);
        read.warnings = std::move(reloaded.warnings);
    }
    // Timed by its read, when the watch says when that was.
    const Instant read_at = reloaded.read_at == Instant{} ? now : reloaded.read_at;
    return app_settings_reload(state, std::move(read), read_at);
}

} // namespace quarnel::app
