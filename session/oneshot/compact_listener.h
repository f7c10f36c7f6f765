// session/oneshot/compact_listener.h: the listener that the one-shot run's compaction hands to the history
// compaction: it sums every summary request into the run's usage and, under --json, reports each
// as a signature event; used on the run's thread only.
#pragma once

#include "ai/usage.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "agent/turn_records.h"

namespace quarnel::session {

// What one summary request adds to the run's usage: the report's input and output, every other
// counter, the billed amount and the reasoning flag of its request usage (none without one); the
// report's cost, else the request usage's; partial when either says so.
ai::Usage compact_report_addend(const agent::TurnReport& report);

// A listener for one compaction call; the three references are lent for that call. Only the
// summary reports (kind 32) are used; every other event changes nothing.
agent::TurnListenerFn oneshot_compact_listener(ai::Usage& totals, const Invocation& invocation,
                                              OneshotPrinter& output);

} // namespace quarnel::session
