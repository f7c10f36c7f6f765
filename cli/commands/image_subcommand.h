// cli/commands/image_subcommand.h: `quarnel image`: the words after it, the help, the provider
// list and one image run with its text or JSON report on standard output. Main thread.
#pragma once

#include "state/env_source.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarnel::cli {

// 0 on success or help, 1 when the run fails, 2 for bad words or a missing prompt.
uint8_t image_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, FILE* out);

} // namespace quarnel::cli
