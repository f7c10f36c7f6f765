// cli/commands/router.h: the directories every subcommand shares (configuration and data),
// found from the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "state/env_source.h"

namespace quarnel::cli {

// XDG_CONFIG_HOME, else APPDATA, else HOME followed by .config, each followed by quarnel; a
// variable that is unset or empty is skipped. QUARNEL_CONFIG_DIR is not consulted.
std::optional<std::filesystem::path> config_dir_in(const state::EnvSource& env);
std::optional<std::filesystem::path> config_dir();

// XDG_DATA_HOME, else LOCALAPPDATA, else HOME followed by .local/share, each followed by
// quarnel; the same rule. Creates nothing.
std::optional<std::filesystem::path> state_dir_in(const state::EnvSource& env);
std::optional<std::filesystem::path> state_dir();

} // namespace quarnel::cli
