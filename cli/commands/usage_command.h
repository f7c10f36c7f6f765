// cli/commands/usage_command.h: `quarnel usage [ACCOUNT] [--claim-reset]`: an account's usage
// report, or a claim of one of its plan's limit resets; the command's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// Gives 0 done or help, 1 the claim failed, 2 a usage error or an unknown provider; a report
// gives the report's own status.
uint8_t usage_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out);

} // namespace quarnel::cli
