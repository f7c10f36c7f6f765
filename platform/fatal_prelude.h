// platform/fatal_prelude.h: a step `fatal` runs before it prints its report; installed once,
// runs on whichever thread hits the fatal error.
#pragma once

namespace quarnel {

// Runs `before_report` (once) before `fatal` prints its report: the terminal UI gives the
// terminal back there, so the report lands on a terminal in its usual state.
void fatal_prelude_install(void (*before_report)());

} // namespace quarnel
