// turn/goal/work_turn.h: after the agent loop has finished one turn of a standing goal, what the
// turn did is weighed: its final answer and marker lines read, its calls rendered, the working
// tree fingerprinted, the check run or the judge asked, and a met verdict verified once more.
// The goal's thread.
#pragma once

#include "agent/goals/goal_plan.h"
#include "agent/goals/goal_turn_report.h"
#include "turn/goal/goal_session.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// The report of the turn, or none when the person interrupted a check or evidence run.
std::optional<agent::GoalTurnReport> goal_work_turn(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                    agent::TurnStartMark mark, const std::vector<std::string>& ideas,
                                                    const std::function<void(bool)>& phase);

// Tries to refute a met verdict: the final check, then the audit of the answer's claims.
std::optional<agent::GoalTurnReport> goal_final_verify(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                       std::string_view final_message, agent::GoalTurnReport report,
                                                       const std::function<void(bool)>& phase);

agent::GoalMarker goal_answer_marker(std::string_view answer);
std::string marker_line_strip(std::string_view line);
std::optional<std::string> marker_line_value(std::string_view line, std::string_view keyword);
std::string blocked_reason_after_word(std::string_view text);
// The evidence text's shortened final message: whole up to 12288 bytes, else its head and tail
// around "[… N bytes omitted …]".
std::string final_message_clip(std::string_view message);
// The FNV-1a fingerprint of `git rev-parse HEAD` and `git status --porcelain=v1 -uno`.
std::optional<std::string> working_tree_fingerprint(const std::filesystem::path& cwd);

} // namespace quarnel::turn
