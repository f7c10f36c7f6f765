// cli/rpc_mode.h: `--rpc`, the set-up and the ending of a JSON-RPC session over standard input
// and output; main thread.
#pragma once

#include "session/invocation.h"

#include <cstdint>

namespace quarnel::cli {

// Sets the session up, runs the server until standard input ends and returns 0; 1 when the
// server stopped on an error; 2 when the run could not be set up; 130 after Ctrl+C.
uint8_t rpc_mode_run(session::Invocation& invocation);

} // namespace quarnel::cli
