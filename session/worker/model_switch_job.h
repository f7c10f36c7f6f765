// session/worker/model_switch_job.h: the worker's switch of the session's model (job kind 49):
// the reference the UI asked for put on the agent (another account through the session's
// connector), the new model's effort taken from the settings' per-model list, the journal's
// model record written so that a continued session comes back on it, and the UI told what the
// session now runs on. The worker's thread, between turns.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"
#include "session/worker/session_job.h"
#include "state/settings/settings.h"
#include "turn/run/limits_switch.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

inline constexpr std::string_view TEXT_MODEL_NOT_SWITCHED = "the model was not switched: {}";
inline constexpr std::string_view TEXT_MODEL_SWITCHED = "the session goes on with {}";

// The agent takes `model` by name: the request names it, and what was bound to the old model's
// exchanges is dropped.
void worker_model_set(agent::AgentState& agent, std::string_view model);

// What a switch did: the label the session now runs on ("MODEL@ACCOUNT", the model alone
// without an account), or why nothing changed.
struct ModelSwitchOutcome {
    std::optional<std::string> label;
    std::string error;
};

// Puts the asked model on the agent. A reference naming another account than the agent's needs
// a new connection from `connector` (none: "not available yet"); a failure leaves the agent and
// the connection as they were; a connection that refuses every send is replaced so for the
// session's own account too. The new model's level is the per-model entry for its name when
// its effort ladder takes it; otherwise the agent's level stays.
ModelSwitchOutcome model_switch_apply(agent::AgentState& agent, turn::TurnConnection& connection,
                                      turn::SwitchConnector* connector, const EffortWordsJob& job);

// The switch of a session that holds its connection itself (the JSON-RPC server's), by the same
// rules as `model_switch_apply`: another account's connection replaces `connection` in place
// through `connector`; `reconnect_same` opens a new one for the session's own account too (the
// old one could not be made), as does a connection that refuses every send. The effort is chosen
// again for the model it runs on then (`state::effort_choose` under `settings`), among the levels
// of its [levels] entry or, for an antigravity name with a level, of its catalog rows; the
// session's model list entry follows the switch. The label the session now runs on, or why
// nothing changed, in English.
std::expected<std::string, std::string> session_switch_model(agent::AgentState& agent,
                                                             agent::ProviderConnection& connection,
                                                             turn::SwitchConnector& connector,
                                                             const EffortWordsJob& job, bool reconnect_same,
                                                             const state::Settings& settings);

// The whole job: the switch, then on success the journal's model record (none kept: nothing to
// write) with the labels kept as the stored ones, and the UI's answer: the model switch it
// follows, then the work done with its one line (a failure's line alone). `composite` is the
// composite the session runs on after the switch (none: a plain model); the record carries it.
// True when a post failed (the UI side is gone).
bool model_switch_job(agent::AgentState& agent, turn::TurnConnection& connection, turn::SwitchConnector* connector,
                      agent::LiveSession* journal, std::optional<ModelLabelsJob>& stored, const EffortWordsJob& job,
                      std::optional<std::string> composite, const AppEventSender& app);

// After the effort changed: when the journal keeps labels for the model the agent runs on, their
// effort becomes the agent's, so that a continued session comes back at it. Nothing otherwise.
void model_record_effort_follow(const agent::AgentState& agent, agent::LiveSession* journal,
                                std::optional<ModelLabelsJob>& stored);

} // namespace quarnel::session
