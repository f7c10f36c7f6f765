/*
 * Hands state::settings_change a small edit of the settings and turns its outcome into what the UI
 * needs. A failed tier write pushes its own notice, while a sidebar save only returns the outcome
 * and leaves the notice to settings_save_failed_notice.
 */
#include "app/settings/settings_file_write.h"

#include "app/notices.h"
#include "state/settings/change_cycle.h"
#include "state/settings/sections.h"

namespace quarnel::app {

namespace {

constexpr std::string_view TIER_NOT_WRITTEN = "the speed tier is in force, but was not written: {}";
// Filled in order: the translated sidebar words, then the error message.
constexpr std::string_view NOT_WRITTEN = "{} for this session, but not written: {}";

} // namespace

bool settings_files_write(AppState& state, const std::optional<std::filesystem::path>& config_dir,
                          std::string_view tier)
{
    if (!config_dir)
        return false;
    // The tier is stored under the model that is current at the time of the call.
    const std::string model = state.current_model;
    auto change = state::settings_change(*config_dir, [&](state::Settings& settings) {
        state::settings_set_model_service_tier(settings, model, tier);
    });
    if (!change) {
        app_push_notice(state, notice_text(TIER_NOT_WRITTEN, {change.error().message()}), NoticeStyle{}, 0);
        return false;
    }
    return true;
}

SettingsSaveResult settings_files_save(const std::optional<std::filesystem::path>& config_dir,
                                       state::SidebarMode sidebar)
{
    auto change = state::settings_change(config_dir, [&](state::Settings& settings) { settings.sidebar = sidebar; });
    if (!change)
        return {true, false, change.error()};
    // There are three outcomes: `error` with the failure, `written`, or neither when the change
    // succeeded but the file was not written.
    return {false, change->written == state::SettingsWritten::Yes, std::nullopt};
}

std::string_view sidebar_change_words(state::SidebarMode sidebar)
{
    switch (sidebar) {
    case state::SidebarMode::Off: return "sidebar hidden";
    case state::SidebarMode::Compact: return "sidebar compact";
    case state::SidebarMode::Wide: return "sidebar wide";
    case state::SidebarMode::Auto: return "sidebar shown in full";
    }
    // Reached only by a value outside the enum, which is worded like Auto.
    return "sidebar shown in full";
}

void settings_save_failed_notice(AppState& state, state::SidebarMode sidebar, const Error& error)
{
    app_push_notice(state,
                    notice_text(NOT_WRITTEN, {state::translate_ui_text(sidebar_change_words(sidebar)), error.message()}),
                    NoticeStyle{}, 0);
}

} // namespace quarnel::app
