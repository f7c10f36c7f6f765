// state/settings/load.h: reading a settings.toml text into a Settings record, and the plain
// load of a configuration directory's settings; any thread.
#pragma once

#include "state/env_source.h"
#include "state/settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// The largest settings.toml that is read; a larger file reads as empty.
inline constexpr size_t SETTINGS_FILE_MAX_BYTES = 4 * 1024 * 1024;

// The text of settings.toml in the directory; empty when the file is missing, cannot be read,
// is too large or is not valid UTF-8.
std::string settings_read_file(const std::filesystem::path& config_dir);

// Every line it can read is applied, every other line skipped; never fails. A syntax error
// is not looked for here (the checked load does that): the text is read as far as it goes.
Settings settings_parse(std::string_view text);

// The settings of a configuration directory (all unset without one). Publishes the `shell`
// value for the command tools; does not touch the UI language.
Settings settings_load(const std::optional<std::filesystem::path>& config_dir);

// settings_load of the configuration directory the environment names.
Settings settings_load_from_env(const EnvSource& env);

} // namespace quarnel::state
