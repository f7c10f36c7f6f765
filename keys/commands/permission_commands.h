// keys/commands/permission_commands.h: `/permissions` (the session's permission mode and the
// checker model) and `/optimize` (the allow rules of both permissions.toml files tidied, merged
// worktrees tidied by the worker). UI thread only; `/optimize apply` writes the files under the
// named lock every writer of the rules takes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// `/permissions` and `/optimize` with the words after them.
KeyOutcome slash_permissions(app::AppState& state, std::string_view word, std::string_view words);

// The allow list tidied: `bash(sleep N)` and `bash(sleep N *)` become `bash(sleep *)`, repeats
// go (the first kept), and a `bash` rule another one covers goes (a wildcard over an
// interpreter or wrapper covers only such wildcards; ssh host rules never cover and always stay).
std::vector<std::string> permission_rules_tidy(const std::vector<std::string>& rules);

// Where the rules files are for a report: the project directory and the configuration
// directory (none: the person's file is skipped).
struct OptimizePlaces {
    std::filesystem::path project;
    std::optional<std::filesystem::path> config_dir;
};

// The report of both files, tidied for a preview or written when `apply`; one line or block per
// file, a failure is that file's line and the other file is still handled.
std::string optimize_rules_report(const OptimizePlaces& places, bool apply);

} // namespace quarnel::keys
