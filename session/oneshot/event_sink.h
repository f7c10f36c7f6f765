// session/oneshot/event_sink.h: the listener of a one-shot turn. Every event of the agent loop is
// counted into the run's usage totals, recorded in the session's journal when the run has one, and
// rendered on the run's output: the JSON Lines event under --json, in text mode the answer on
// stdout and a chosen few lines on stderr. The turn's thread only.
#pragma once

#include "agent/turn_records.h"
#include "ai/usage.h"
#include "session/oneshot/oneshot_printer.h"
#include "session/oneshot_hooks.h"

#include <memory>
#include <string_view>

namespace quarnel::session {

// Adds what the event carries to the run's totals: the usage of an exchange's end, the price of a
// finished call, and the same of a subagent's events nested at any depth; other events add nothing.
void usage_totals_from_event(ai::Usage& totals, const agent::TurnEvent& event);

// Writes what the event shows. JSON mode: the event's JSON line (events without a JSON form are
// skipped). Text mode: answer text as it comes, each message of the answer on a line of its own;
// a call refused by the permission pass as "quarnel: {tool}: not allowed: …" on stderr, other
// failed calls as notes of their whole result with verbose; a harness notice of the claude program's version
// always and an "[agy] " notice or an agy step only with verbose, as "quarnel: {text}" lines on
// stderr; a Lean verdict as a note with verbose; nothing for the rest.
void oneshot_event_render(OneshotPrinter& output, const agent::TurnEvent& event, bool verbose, bool json);

// The agent loop's listener of a one-shot run: totals, journal, then the output.
std::unique_ptr<OneshotTurnListener> oneshot_event_sink(OneshotRunState& run, bool verbose);

} // namespace quarnel::session
