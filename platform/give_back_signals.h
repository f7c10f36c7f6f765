// platform/give_back_signals.h: signal handlers that give the terminal back before the process
// dies; installed once from the main thread, the handlers run on whichever thread the signal hits.
#pragma once

namespace quarnel::platform {

// Called from a signal handler: must be async-signal-safe (atomics, write, tcsetattr).
using GiveBackFn = void (*)();
// Called from a signal handler for SIGINT: true swallows the signal.
using SwallowInterruptFn = bool (*)();

// Installs, once per process, handlers that call `give_back` and then let the signal's default
// action end the process (killed by that signal, with a core where the default gives one):
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (re-raised), SIGHUP, SIGQUIT and SIGTERM. SIGINT
// is swallowed while `swallow_interrupt` answers true and handled as the others otherwise.
// A signal blocked in every thread (the stop signals of platform/signals.h) never reaches these
// handlers: whoever waits for it gives the terminal back. Later calls change nothing.
void give_back_signals_install(GiveBackFn give_back, SwallowInterruptFn swallow_interrupt);

} // namespace quarnel::platform
