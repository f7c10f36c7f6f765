// agent/update/site_check.h: the check of the signed release feed from a release site; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"

namespace quarnel::agent {

// The installed program and the data directory, both absolute.
using InstallPaths = std::pair<std::filesystem::path, std::filesystem::path>;

struct UpdateOutcome {
    std::string text;
    bool updated = false;
};

// The caller's three flag bytes for a release check, in the caller's order. Nothing reads them
// yet: the release feed that gives them a meaning has not been built.
using ReleaseCheckFlags = std::array<uint8_t, 3>;

// Checks the release feed of the site and installs a newer build; the caller's flags are
// passed through unchanged.
// FIXME: the release feed and its verification arrive with the self-update subsystem.
Result<UpdateOutcome> site_update_check(const std::string& site, const std::optional<InstallPaths>& install,
                                        const ReleaseCheckFlags& caller_flags);

} // namespace quarnel::agent
