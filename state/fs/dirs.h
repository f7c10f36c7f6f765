// state/fs/dirs.h: where the program keeps its state (data, usage and configuration directories);
// any thread.
#pragma once

#include "state/env_source.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>

namespace quarnel::state {

// The machine-wide state directory found through the environment: XDG_DATA_HOME, else
// LOCALAPPDATA, else HOME followed by .local/share, each followed by quarnel. A variable counts
// when it is set, valid UTF-8 and not empty. None when no variable counts: state never goes
// to a shared temporary directory.
std::optional<std::filesystem::path> data_dir_from_env(const EnvSource& env);

// The data directory of the process environment, resolved again at each call; an error that
// says what to set when there is none.
Result<std::filesystem::path> data_dir();

// The data directory followed by usage; none without a data directory.
std::optional<std::filesystem::path> usage_dir_from_env(const EnvSource& env);

// The configuration directory: QUARNEL_CONFIG_DIR as it is when set and not empty; else
// XDG_CONFIG_HOME, else APPDATA, else HOME followed by .config, each followed by quarnel (the
// first non-empty variable wins); none when all are unset or empty.
std::optional<std::filesystem::path> config_dir_from_env(const EnvSource& env);

} // namespace quarnel::state
