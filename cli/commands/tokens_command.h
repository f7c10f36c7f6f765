// cli/commands/tokens_command.h: `quarnel tokens`, one session's token report (the last session
// of this directory, or the one --resume names), and `quarnel rsi audit`, the audit of this
// project's (or every project's) recent journals. Main thread, output held.
#pragma once

#include "session/invocation.h"

#include <cstdint>
#include <cstdio>

namespace quarnel::cli {

// 0 done, 1 no session or an unreadable one, 2 usage.
uint8_t tokens_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err);
uint8_t rsi_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
