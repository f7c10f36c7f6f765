// app/settings/settings_file_write.h: the two settings the terminal UI writes into settings.toml
// at once: the speed tier of the current model and the sidebar; each changes only its own item
// (through state::settings_change); UI thread.
#pragma once

#include "app/app_state.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::app {

// Sets the [tiers] entry of the current model (an empty word is standard). False without a
// configuration directory (no notice) or when the write failed (a notice says the tier is in
// force but not written).
bool settings_files_write(AppState& state, const std::optional<std::filesystem::path>& config_dir,
                          std::string_view tier);

struct SettingsSaveResult {
    bool error = false;
    bool written = false;
    std::optional<Error> failure;
};
// Sets `sidebar` (Auto leaves the default).
SettingsSaveResult settings_files_save(const std::optional<std::filesystem::path>& config_dir,
                                       state::SidebarMode sidebar);
// The words of a sidebar change for its notice.
std::string_view sidebar_change_words(state::SidebarMode sidebar);
// "{words} for this session, but not written: {error}".
void settings_save_failed_notice(AppState& state, state::SidebarMode sidebar, const Error& error);

} // namespace quarnel::app
