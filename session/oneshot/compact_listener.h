// session/oneshot/compact_listener.h: what one summary request of the one-shot run's history
// compaction adds to the run's usage (the compaction's usage hook sums it); any thread.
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

} // namespace quarnel::session
