// app/run_utils.h: small operations the run loop, the session start and the slash commands use
// around the app state: paths shown with "~", session labels, the restored input stash, the
// role models of the settings, and a captured environment. UI thread unless noted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "state/settings/settings.h"

namespace quarnel::app {

// The path with the home directory (HOME) shown as "~"; any thread.
std::string home_tilde_path(const std::filesystem::path& path);
// The same with the home directory given (none or empty: no shortening).
std::string home_tilde_path(std::string_view path, const std::optional<std::string>& home);

// "{directory name}-{session id}" for a journal path, or the id alone.
std::string session_dir_label(const std::filesystem::path& journal);

// Keeps the given input as the stash unless one is kept already or there is nothing to keep.
void stash_restore(AppState& state, std::string text, size_t cursor, std::vector<InputChip> chips);
// The stash's chips (text, kind) followed by its extra parts.
std::vector<std::pair<std::string, uint8_t>> stash_parts_list(const InputStash& stash);

// Whether the settings name no model for a role word (ASCII case ignored).
bool role_model_unset(const state::Settings& settings, std::string_view role);
// The settings' role models as "◆ model ↺ a, b …", or "no roles".
std::string roles_summary_line(const state::Settings& settings);

// HOME, USERPROFILE and CODEX_HOME as captured once, looked up in place of the environment.
struct CapturedEnv {
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::optional<std::string> codex_home;
};
std::optional<std::string> env_override_lookup(const CapturedEnv& env, std::string_view name);

} // namespace quarnel::app
