// platform/signals.h: termination signals taken off every thread and handed to one signal
// thread; set up once from the main thread before any other thread starts.
#pragma once

#include "platform/error.h"

namespace quarnel::platform {

// The signals that ask a run to stop: SIGINT (Ctrl+C) is Interrupt, SIGTERM Terminate, SIGHUP (the
// terminal was closed) HangUp, which cleans up as Terminate does but dies by its own signal.
enum class StopSignal { Interrupt, Terminate, HangUp };

// Called on the signal thread for each stop signal received. It must not block for long: the
// next signal is waited for only after it returns.
using StopSignalCallback = void (*)(StopSignal);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so that every thread it starts later has
// them blocked too, and ignores SIGPIPE process-wide (writes to a closed pipe fail with EPIPE
// instead). Call first in main, before any thread exists.
Result<void> stop_signals_block();

// Ignores SIGPIPE process-wide, so that a write to a pipe whose reader died fails with EPIPE;
// for code that writes to children's pipes whatever set the process up. Any thread.
void sigpipe_ignore();

// Starts the one thread that waits for SIGINT, SIGTERM and SIGHUP (sigwaitinfo) and calls `callback`
// for each. When the thread cannot be started, the signals are unblocked again in the calling
// thread so that their default action still ends the process.
Result<void> stop_signal_thread_start(StopSignalCallback callback);

// Ends the process as the signal's default action does (killed by that signal), from the
// signal thread or any other.
[[noreturn]] void die_by_default_action(StopSignal signal);

// Ends the process at once with the code, running no clean-up of the program.
[[noreturn]] void exit_immediately(int code);

} // namespace quarnel::platform
