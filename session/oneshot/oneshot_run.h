// session/oneshot/oneshot_run.h: the one-shot run: one prompt answered, or one standing goal
// pursued, without the terminal UI, from the command line's invocation to the exit code. Runs on
// the program's main thread (or an in-process subagent's thread), holding the run's output.
#pragma once

#include "session/invocation.h"
#include "session/oneshot/handover.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quarnel::session {

inline constexpr std::string_view TEXT_EMPTY_PROMPT = "empty prompt: pass the text as an argument or on stdin";
inline constexpr std::string_view TEXT_ATTACH_STDIN_CONSOLE =
    "`-a -` reads an image from a pipe, and stdin is a terminal: `wl-paste -t image/png | quarnel -p -a - \"what is "
    "on it?\"`";
inline constexpr std::string_view TEXT_INTERRUPTED = "interrupted: the turn was cancelled and its commands stopped";
// Joined to "the session was not written: {}" when answer text was shown.
inline constexpr std::string_view TEXT_SHOWN_NOT_KEPT = "; the answer shown is not kept whole in it";

// Answers the invocation's prompt (or pursues its goal) in `cwd` and returns the exit code: 0 the
// turn completed or the goal was met, 1 the turn failed or its journal could not be written, 2 any
// failure before the turn, 3 a goal not met, 4 the account needs a sign-in, 130 interrupted. `handover` only for an in-process
// subagent.
uint8_t oneshot_run(Invocation& invocation, const state::EnvSource& env, OneshotPrinter& output,
                    const std::filesystem::path& cwd, InProcessHandover* handover);

} // namespace quarnel::session
