// app/run_utils.h: small operations the run loop, the session start and the slash commands use
// around the app state: paths shown with "~", the working directory and the role models of the
// settings. UI thread unless noted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/fwd.h"
#include "state/settings/settings.h"

namespace quarnel::app {

// The path with the home directory (HOME) shown as "~"; any thread.
std::string home_tilde_path(const std::filesystem::path& path);
// The same with the home directory given (none or empty: no shortening).
std::string home_tilde_path(std::string_view path, const std::optional<std::string>& home);

// The process's working directory, read on the first call and kept ("." when unreadable).
std::string cached_working_dir(AppState& state);

// Whether the settings name no model for a role word (ASCII case ignored).
bool role_model_unset(const state::Settings& settings, std::string_view role);
// The settings' role models as "◆ model ↺ a, b …", or "no roles".
std::string roles_summary_line(const state::Settings& settings);

} // namespace quarnel::app
