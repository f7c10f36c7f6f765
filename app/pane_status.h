// app/pane_status.h: what the terminal UI writes into the status record the pane reporter sends
// to the pane host the session runs in: the share of the context window in use, the session's
// token total and the status line. UI thread; the record is shared under its own mutex.
#pragma once

#include <memory>
#include <string>

#include "app/fwd.h"

namespace quarnel::state {
struct AgentStatus; // state/peers/pane_status.h
}

namespace quarnel::app {

// The status line: the session's name, else the todo step in progress, else the standing goal's
// status words, else the last line of the output log, else empty.
std::string pane_status_text(const AppState& state);

// Publishes the status line into the record; nothing without one.
void pane_status_text_publish(const AppState& state, const std::shared_ptr<state::AgentStatus>& pane_status);

// Refreshes the record's context share (known only with a known window and a counted history,
// at most 100) and token total (tokens in and out), then publishes the status line; nothing
// without a record. The record wakes the reporter only for what changed.
void pane_status_update(const AppState& state, const std::shared_ptr<state::AgentStatus>& pane_status);

} // namespace quarnel::app
