// app/settings/settings_follow.h: bringing the running session in line with settings.toml
// after it was read again: kept values for lines that no longer parse, notices for what needs a
// restart or was chosen outside, the permission mode, the layout, and a report for the effect
// executor; UI thread.
#pragma once

#include "agent/settings/load_checked.h"
#include "app/turn_job.h" // SettingsReloadReport
#include "state/settings/settings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {
class PermissionModeCell;
}

namespace quarnel::app {

// The fields the follow-up owns.
struct SettingsFollowState {
    state::Settings settings_saved; // the file as last read
    // When the session last read the file back after writing it: reads made before are passed over.
    std::optional<std::chrono::steady_clock::time_point> settings_read_at;
    bool settings_file_seen = false;
    std::optional<std::string> last_settings_warning;
};

// The keys the running session takes over only after a restart, in the order the notice names them.
inline constexpr std::array<std::string_view, 24> SETTINGS_RESTART_KEYS = {
    "steps", "default", "questions", "search", "fetch_fallback", "peers", "peers_bridge", "git",
    "github", "checks_poll", "index_files", "index_max_mib", "memory", "memory_recall", "memory_bytes",
    "memory_global", "schedules", "schedule_run_steps", "schedule_run_minutes", "schedule_run_dollars",
    "schedule_day_dollars", "schedule_days", "schedule_turns", "schedule_min_interval",
};

// The layout the sidebar setting decides.
struct PanelLayout {
    uint16_t term_cols = 80;
    bool side_panel_on = false;
    uint16_t content_width = 80;
    std::array<uint64_t, 4> side_panel_widths{34, 31, 16, 8};
};
// Computes the widths and content width for the sidebar mode; true when the content width changed.
bool panel_layout_for_sidebar(PanelLayout& layout, state::SidebarMode sidebar);

// What the reload reaches outside its own record; every hook may be empty.
struct SettingsFollowContext {
    state::Settings& settings; // the settings in use
    SettingsFollowState& follow;
    state::PermissionModeCell* permission = nullptr;
    std::string_view current_model;
    std::string_view current_account;
    std::optional<std::pair<std::string, uint32_t>> output_limit_override; // model name, tokens
    const std::vector<accounts::CatalogAccount>* catalog = nullptr;
    std::function<void(const std::string&)> push_notice;  // a translated transcript notice
    std::function<void(const std::string&)> flash_notice; // a translated footer notice
    // The request settings, model limits and effort ladder follow the new settings.
    std::function<void()> refresh_model_figures;
    // The current model's effort was changed by the file; answers the new level when it moved.
    std::function<std::optional<ai::EffortLevel>()> effort_resync;
    // The sidebar changed: the panel is laid out again.
    std::function<void(state::SidebarMode)> sidebar_changed;
};

// Shows a warning unless it is the one shown last; none forgets the last one.
void settings_warning_notice(SettingsFollowContext& ctx, const std::optional<std::string>& warning);

// Applies one read of the file made at `read_at`.
SettingsReloadReport settings_reload_on_change(SettingsFollowContext& ctx, agent::SettingsLoadResult read,
                                               std::chrono::steady_clock::time_point read_at);

} // namespace quarnel::app
