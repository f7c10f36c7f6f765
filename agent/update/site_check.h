// agent/update/site_check.h: the check of the signed release feed from a release site; any thread.
#pragma once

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

// Checks the release feed of the site and installs a newer build; the three flag bytes are
// passed through from the caller.
// FIXME: the release feed and its verification arrive with the self-update subsystem.
Result<UpdateOutcome> site_update_check(const std::string& site, const std::optional<InstallPaths>& install,
                                        uint8_t flag_a, uint8_t flag_b, uint8_t flag_c);

} // namespace quarnel::agent
