// turn/goal/goal_session.h: what a goal's turns need of the session that runs them: its agent
// state and connection, its directory and check time limit, how one request of the agent loop
// runs, the judge chain, the todo list, the auditor and the clock of the waits. The front end
// fills it; the goal's thread uses it.
#pragma once

#include "agent/agent_state.h"
#include "agent/goals/goal_judge.h"
#include "agent/turn_records.h"
#include "ai/content_block.h"
#include "turn/goal/check_step.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// One request of the agent loop: the message (empty: resume from the history) and attachments.
using GoalRunRequest = std::function<agent::TurnResult(agent::AgentState& agent, std::string_view message,
                                                       std::vector<ai::ContentBlock> blocks)>;

struct GoalSession {
    agent::AgentState* agent = nullptr;
    std::filesystem::path cwd;
    std::chrono::milliseconds check_limit{std::chrono::minutes(10)};
    GoalRunRequest run;
    agent::JudgeSession judge;
    agent::HelperRoleState* roles = nullptr;
    // The session's todo list, when it has one: its revision counter and its rendering.
    std::function<uint32_t()> todo_revision;
    std::function<std::optional<std::string>()> todo_snapshot;
    bool todo_offered = false;
    // The read-only auditor of a met verdict's claims; none: the session has none.
    std::function<std::expected<std::string, std::string>(std::string_view report)> auditor;
    SliceSleep sleep; // none: the real clock
};

// The judge's view of the session.
agent::GoalJudgeContext goal_judge_context(GoalSession& session, std::function<void(bool)> phase);

} // namespace quarnel::turn
