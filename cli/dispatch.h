// cli/dispatch.h: turning a parsed command line into its mode and the mode's exit code; main
// thread, once per process.
#pragma once

#include "session/invocation.h"

#include <cstdint>

namespace quarnel::cli {

// Exit codes of the process.
inline constexpr uint8_t EXIT_OK = 0;
inline constexpr uint8_t EXIT_FAILED = 1;        // --export failed; the JSON-RPC server stopped on an error
inline constexpr uint8_t EXIT_USAGE = 2;         // a command-line error; a run that cannot be set up
inline constexpr uint8_t EXIT_GOAL_NOT_MET = 3;  // a --goal run whose goal did not hold
inline constexpr uint8_t EXIT_INTERRUPTED = 130; // Ctrl+C or SIGTERM cancelled the run

// Runs the mode the invocation's kind selects and returns the exit code. It may replace the
// prompt with standard input's text (and then sets prompt_from_stdin).
uint8_t cli_dispatch(session::Invocation& invocation);

// The Print kind's prompt from standard input: read to its end, trimmed; bytes that are not
// UTF-8 become U+FFFD. Read errors keep what was read.
std::string prompt_from_stdin_text(std::string_view bytes);

} // namespace quarnel::cli
