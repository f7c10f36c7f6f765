// session/small_services.h: small routines the run set-up, the account tasks and the
// terminal UI's host share: environment snapshots and a child's overrides; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::session {

// An environment as (name, value) pairs, as the UI took it at start.
using EnvSnapshot = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair named exactly `name` (case counts); without a snapshot, the
// process-wide one taken on first use (the variables the program reads).
std::optional<std::string> env_snapshot_get(const EnvSnapshot* snapshot, std::string_view name);

// One override of a child's environment: a value, or a removal (none).
using EnvOverride = std::pair<std::string, std::optional<std::string>>;

// The last override of `name` decides (a removal gives nothing); without one, the process
// environment.
std::optional<std::string> env_with_overrides(const std::vector<EnvOverride>& overrides, std::string_view name);

} // namespace quarnel::session
