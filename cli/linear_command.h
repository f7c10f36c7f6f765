// cli/linear_command.h: `quarnel linear`: the words' calling order, the run's Linear client (its
// key resolved once, at the start), the help text, output and exit code. Main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// The words after `linear`. Exit 0 done, 1 a failure, 2 usage.
uint8_t linear_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out,
                          std::FILE* err);

// The help text in the UI language.
std::string linear_help_text();

} // namespace quarnel::cli
