// turn/run/turn_checks.h: one attempt of an interactive turn with what must happen right before
// and after the agent loop: the message's attachments read and checked, a skill block queued, a
// standing goal's base commit and goal mode, the loop itself (a cancelled attempt that produced
// nothing leaves no trace, a refusal takes the recalled memory out again), the gathered notices
// and the usage posted, the failure classed and shown, the journal brought up to date, the goal's
// step, and the outcome packed for the recovery loop. The session worker's thread.
#pragma once

#include "agent/journal/session_journal.h"
#include "agent/connection_result.h"
#include "agent/run/run_state.h"
#include "agent/turn_records.h"
#include "ai/content_block.h"
#include "platform/error.h"
#include "turn/run/attempt_steps.h"
#include "turn/run/fallback_chain.h"
#include "turn/run/turn_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_GOAL_BASE_COMMIT = "quarnel /prove: the tree at the goal's start";

// The sub-kinds of a goal update this attempt posts.
inline constexpr uint8_t GOAL_UPDATE_PROGRESS = 5;
inline constexpr uint8_t GOAL_UPDATE_STEP = 6;
inline constexpr uint8_t GOAL_UPDATE_BLOCKED = 10;
inline constexpr uint8_t GOAL_UPDATE_BASE = 11;

// The goal's base: a snapshot of the working tree (the person's index untouched) committed with
// `git commit-tree`, the HEAD as its parent when there is one, and the message above; the commit id.
Result<std::string> goal_base_commit_take(const std::filesystem::path& dir);

// Switches the follow-ups instruction of the system prompt; answers the state before. On: the
// instruction is appended unless the prompt has its section, and then a running cache clock
// learns that the prefix changed. Off: the instruction leaves the prompt only while the cache clock is not
// running (a warm prefix keeps it); the flag follows in both cases.
bool follow_ups_switch(agent::AgentState& agent, bool on);

// The request's tools and skills gathered again, the tool list free to change while the prompt
// cache is not warm.
void turn_tools_refresh(agent::AgentState& agent);

// What the session worker does for the attempt: the services above this layer (the attachment
// reader, the journal's records, the goal engine) and the app's posts.
class TurnCheckServices {
public:
    virtual ~TurnCheckServices() = default;
    // One attachment specification read under the message's limits.
    virtual Result<ai::ContentBlock> attachment_read(std::string_view spec) = 0;
    // The goal's base commit of the working directory; an error leaves the base wanted.
    virtual Result<std::string> goal_base_commit(const std::filesystem::path& dir) { return goal_base_commit_take(dir); }
    // The turn's stream: `TurnStream` posts and the journal's steps.
    virtual agent::TurnListener& stream() = 0;
    // The message of a failed run for the person.
    virtual std::string failure_display(const agent::TurnFailure& failure) = 0;
    // Posts; false when the app is gone.
    virtual bool post_context_items() = 0;
    virtual bool post_goal_update(uint8_t sub_kind, std::string_view text) = 0;
    virtual bool post_usage(const agent::RunStats& stats) = 0;
    // Journal: the model as `MODEL@ACCOUNT`, a failure text, the turn's end records and the
    // agent's state brought in step.
    virtual void journal_model(agent::SessionJournal& journal, std::string_view label) = 0;
    virtual Result<void> journal_text(agent::SessionJournal& journal, std::string_view text) = 0;
    virtual Result<void> journal_turn_end(agent::SessionJournal& journal) = 0;
    // The goal engine's step after a clean turn, with the history's length before the attempt as
    // its progress baseline and the follow-up ideas the answer offered; it posts its progress and
    // result itself.
    virtual void goal_step(GoalTurnContext& goal, size_t baseline_messages,
                           const std::vector<std::string>& follow_ups) = 0;
};

// Runs the attempt; the request's attachments and skill block are consumed, its goal is left as
// the attempt took it up (with the base taken). `journal` none: the attempt is not recorded.
AttemptOutcome turn_run_with_checks(agent::AgentState& agent, agent::ProviderConnection& connection,
                                    agent::SessionJournal* journal, TurnRequest& request, AppChannel& app,
                                    TurnCheckServices& services);

// A further attempt of the turn: the checks with an empty request (no text, no attachments, no
// skill block) and a fresh copy of the turn's goal, which then keeps a base the attempt took.
// Without a connection nothing runs and the turn ends without text.
AttemptOutcome turn_rerun_plain(agent::AgentState& agent, agent::ProviderConnection* connection,
                                agent::SessionJournal* journal, std::optional<GoalTurnContext>& goal,
                                AppChannel& app, TurnCheckServices& services);

// The label the journal records: `MODEL@ACCOUNT`, the model alone without an account.
std::string turn_model_label(const agent::AgentState& agent);

} // namespace quarnel::turn
