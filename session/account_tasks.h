// session/account_tasks.h: the bodies of the terminal UI's account tasks that may block
// (files under auth.json.lock, models.toml edits, the import of the other installation's
// configuration); each runs off the UI thread and gives the whole text to show, a failure as an
// error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::session {

// How long a task waits for auth.json.lock and models.toml's lock.
inline constexpr uint64_t ACCOUNT_TASK_LOCK_WAIT_SECONDS = 10;

// Removes every occurrence of the model from the account's auth.json list and its models.toml
// section; says whether it was there.
Result<std::string> model_remove_task(const state::EnvSource& env, std::string_view account, std::string_view model);

// Keeps the cloud AccessKey pair of an alibaba or alibaba-plan account; both fields empty
// forget the stored pair.
Result<std::string> access_key_task(const state::EnvSource& env, std::string_view account, std::string_view id,
                                    std::string_view secret);

// Which installation the import reads: a WSL distribution's, or the Windows one.
enum class ImportDirection : uint8_t { FromWsl = 0, FromWindows = 1 };

// The side an import reads when it is not told: inside WSL the Windows one, elsewhere a WSL
// distribution (which this system cannot list, so none is found).
ImportDirection other_installation_direction();

// What the import copied.
struct ImportReport {
    uint64_t accounts = 0;
    uint64_t catalogs = 0;
    uint64_t settings = 0;
    std::vector<std::string> tokenless; // accounts whose sign-in tokens were not copied
    std::optional<std::string> set_aside; // the save set this side's damaged auth.json aside
};

// "from WSL: 1 account, 2 catalogs", or the nothing-to-take line, with the accounts left
// without tokens named after it; a damaged auth.json set aside is named on a line before it.
std::string import_report_text(std::string_view label, const ImportReport& report);

// The other installation's configuration directory.
Result<std::filesystem::path> auth_import_source(const std::optional<std::filesystem::path>& dir,
                                                 ImportDirection direction);

// Copies the keys, catalogs and settings this side lacks.
Result<ImportReport> config_import_missing(const std::filesystem::path& source, const std::filesystem::path& target,
                                           bool dry_run);

// The UI's import of the other installation's missing keys, catalogs and settings.
Result<std::string> config_import_task(const state::EnvSource& env, ImportDirection direction);

} // namespace quarnel::session
