// cli/commands/doctor_command.h: `quarnel doctor`: the outside programs and sign-ins the agent
// depends on, and its own installed builds, looked at without a model turn. Every report writes
// to the router's locked standard output; the command's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// "  endpoint   " and the like: two spaces and the label padded to eleven columns (at least one
// space after the longest Russian label).
std::string doctor_label_cell(std::string_view english_label);

// 0 nothing to fix, 1 a usage error or something to fix, 4 a sign-in is missing.
uint8_t doctor_command(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out);

} // namespace quarnel::cli
