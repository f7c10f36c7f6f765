// cli/update/update_command.h: `quarnel update [--check] [anyway]`: the release site asked for a
// newer signed build, and that build installed; main thread, output held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// 0 done or help, 1 refused or failed, 2 a usage error.
uint8_t update_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out);

} // namespace quarnel::cli
