// cli/commands/peers_command.h: `quarnel peers [list] [--json]`: the sessions running on this
// machine and, when a relay is configured, those the relay knows, without registering a session
// of its own. Main thread, output held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

// 0, or 2 for an unknown argument (message and help on `err`).
uint8_t peers_command(const std::vector<std::string>& args, const state::EnvSource& env, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
