// session/worker/session_replace.h: the worker's jobs that replace the conversation it holds: a
// new session in a fresh journal beside the current one, and the resume job (the other sessions
// of the directory listed, or one of them loaded by name or unique prefix). Each gives the one
// app event the UI gets. The worker's thread, between turns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"
#include "session/ui_records.h"
#include "turn/run/limits_switch.h"
#include "turn/run/turn_context.h"
#include "session/app_event_parts.h"

namespace quarnel::session {

// Starts the conversation afresh. With a journal, a new one is opened beside it and takes its
// place (the old one closed); without, only the conversation is reset.
AppEvent session_new(agent::AgentState& agent, std::unique_ptr<agent::LiveSession>& journal);

// No name: the directory's other sessions as a list. A name: that session (its journal's stem,
// or the one stem that starts with it) loaded into the agent and made the current journal.
AppEvent session_resume(agent::AgentState& agent, std::unique_ptr<agent::LiveSession>& journal,
                        const std::optional<std::string>& name, uint64_t now_ms);

// The labels a journal keeps for the model it last ran on: the model reference, the composite
// account it ran under and the effort's word; none when it keeps no model.
std::optional<ModelLabels> session_stored_labels(const agent::LiveSession& journal);

// What putting the stored model back did: whether the agent now runs on it, and why not when
// its account could not be reached (the text for the person).
struct ModelRestore {
    bool switched = false;
    std::optional<std::string> failure;
};

// Puts the stored model back on the agent: when the reference names another model, the agent
// switches to it, and the stored effort is taken only when the model's effort ladder has it. A
// model on another account moves the session there: the connector opens a connection for that
// account and model, which takes the old one's place; when none opens, the session stays on its
// model, account and connection, and the failure says why.
ModelRestore session_restore_model(agent::AgentState& agent, const ModelLabels& labels,
                                   turn::TurnConnection& connection, turn::SwitchConnector& connector);

// A continued or resumed journal's labels: kept as the stored labels, the stored model put back
// on the agent, and both handed to the UI (a `StoredLabels` update: the labels, none when the
// journal keeps no model; its flag set when the agent switched to the stored model), after a
// notice when the stored model's account could not be reached. True when the UI side is gone.
bool resumed_labels_post(agent::AgentState& agent, const agent::LiveSession* journal,
                         std::optional<ModelLabels>& stored, const AppEventSender& app,
                         turn::TurnConnection& connection, turn::SwitchConnector& connector);

// The follow-up lists of the session's timeline that stand among the shown messages (offered
// after message `start` and before message `end`, positions counted from `start`), each with the
// answer it got.
std::vector<ReplayedOffer> replayed_offers(const agent::LiveSession& session, size_t start, size_t end);

// The signatures of the finished turns among the shown messages (journaled after message
// `start`, up to message `end`, positions counted from `start`), in the order they were made.
std::vector<ReplayedSignature> replayed_signatures(const agent::LiveSession& session, size_t start, size_t end);

// The commits and the proof checker's results journaled among the shown messages (after message
// `start`, up to message `end`, positions counted from `start`), in the order they were made.
std::vector<ReplayedCommit> replayed_commits(const agent::LiveSession& session, size_t start, size_t end);
std::vector<ReplayedLean> replayed_lean_results(const agent::LiveSession& session, size_t start, size_t end);

// The agent's todo list (the one the todo tool, the turn's end checks and `/todo` share) made
// `steps`, as a journal recorded them.
void todo_replace(agent::AgentState& agent, const std::vector<agent::TodoStep>& steps);

// The conversation reset to `history`: per-turn leftovers dropped, the todo list emptied.
// `opens_with_summary`: its first message is a compaction's summary, not the person's words.
void session_reset_with_history(agent::AgentState& agent, std::vector<ai::ChatMessage> history,
                                bool opens_with_summary = false);

// The session's label told to the label hook and kept.
void session_label_set(agent::AgentState& agent, std::string label);

// The environment block of a session taken up again: the `recorded` one while its newest record
// (`recorded_ms`, Unix ms; 0 unknown) is at most an hour old, else one made afresh for the
// working directory and `now_ms`.
void resumed_env_block(agent::AgentState& agent, const std::optional<std::string>& recorded, uint64_t recorded_ms,
                       uint64_t now_ms);

} // namespace quarnel::session
