// cli/commands/composites_command.h: `quarnel composites`: the composite accounts of pools.toml
// with the live state of each (model, account) pair and the open cool-downs, and `unpause`,
// which clears them; the command's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// Gives 0 done or help, 1 a failure (no data directory, no such composite), 2 a usage error.
uint8_t composites_command(const std::vector<std::string>& args, const state::EnvSource& env, std::FILE* out,
                           std::FILE* err);

// "1h", "1h 1m", "59s", "1m", "1m 1s".
std::string duration_short_text(uint64_t seconds);

} // namespace quarnel::cli
