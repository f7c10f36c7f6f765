// state/settings/change_cycle.h: the one way settings.toml is changed: under its lock, read,
// edit a copy of the record, and rewrite the file in place only when the edit changed what the
// file holds; any thread (the lock serialises writers between threads and processes).
#pragma once

#include "state/fs/file_lock.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quarnel::state {

// How long a writer waits for another one, in seconds.
inline constexpr uint64_t SETTINGS_LOCK_WAIT_SECONDS = 1;

// The named lock of settings.toml in a configuration directory. Its key is the directory
// (created when missing), so the lock stands before the file first exists.
Result<FileLock> settings_lock_acquire(const std::filesystem::path& config_dir);

enum class SettingsWritten : uint8_t { No, Yes };

struct SettingsChange {
    Settings settings; // the record after the edit
    SettingsWritten written = SettingsWritten::No;
};

// Takes the lock, reads and parses settings.toml (a missing file is an empty one), applies
// `edit` to a copy of the record and, only when the fresh renderings before and after differ,
// rewrites the old text in place and replaces the file atomically. A file that cannot be read
// or is not UTF-8 is an error and is left untouched.
Result<SettingsChange> settings_change(const std::filesystem::path& config_dir,
                                       const std::function<void(Settings&)>& edit);

// What a change says when no environment variable gives a configuration directory.
inline constexpr std::string_view NO_CONFIG_DIR_TEXT =
    "there is no configuration directory (XDG_CONFIG_HOME, APPDATA or HOME)";

// The same for a directory that may be missing: none fails at once, a NotFound error with
// NO_CONFIG_DIR_TEXT.
Result<SettingsChange> settings_change(const std::optional<std::filesystem::path>& config_dir,
                                       const std::function<void(Settings&)>& edit);

} // namespace quarnel::state
