// cli/export.h: `--export`, a stored session written to standard output; main thread.
#pragma once

#include "session/invocation.h"

#include <cstdint>

namespace quarnel::cli {

// Finds the session (the newest, or the one the invocation names), renders its last branch
// and writes it to standard output. 0, or 1 with one line on standard error.
uint8_t export_session(const session::Invocation& invocation);

} // namespace quarnel::cli
