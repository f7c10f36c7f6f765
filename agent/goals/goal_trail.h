// agent/goals/goal_trail.h: what a settled turn writes into its goal's trail (approaches tried,
// failing outputs seen, the turn log, ideas, criteria, evidence, the person's answers, the judge's
// report) and the small list functions that keep each record bounded and free of repeats. Pure
// functions over a state its owner holds.
#pragma once

#include "agent/goals/goal_run_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What the settlement worked out about a turn with a report, for its record step.
struct GoalTurnFacts {
    bool held = false;   // the build window was held for the check
    bool repeat = false; // the hypothesis repeats one that did not succeed
    bool moved = false;  // the turn made progress
};

inline constexpr std::string_view TEXT_FINAL_VERIFY_QUEUED = "a final verification stood in line and did not run";
inline constexpr std::string_view TEXT_FINAL_VERIFY_FAILED = "a final verification did not pass";
inline constexpr std::string_view TEXT_CLAIMS_OVERSTATED = "the report claims more than it shows";

std::string goal_tried_end_text(const std::optional<std::string>& check, const GoalTurnReport& report);
bool goal_idea_tried(const GoalTrail& trail, std::string_view idea);
std::vector<std::string> goal_untried_ideas(const GoalTrail& trail, size_t count);
void goal_idea_mark_used(GoalTrail& trail, std::string_view idea);
void goal_answer_record(GoalTrail& trail, std::string_view line);
void goal_evidence_push(GoalTrail& trail, std::string_view line);
void goal_checklist_set(GoalTrail& trail, const std::vector<std::string>& items, const CriterionVerifier& verifier);
void goal_criteria_from_checklist(GoalTrail& trail, const CriterionVerifier& verifier);
void goal_criteria_mark_stale(std::vector<GoalCriterion>& criteria);
bool goal_criterion_waive(GoalState& goal, uint8_t number, std::string_view reason);
bool text_starts_with_item_number(std::string_view text, uint32_t number);
// Whether a proven requirement names the criterion: equal by key, or led by its number.
bool goal_criterion_matches(const GoalCriterion& criterion, std::string_view requirement);

// The record step of a turn that produced no report (failed, interrupted or refused).
struct GoalTurnRun;
void goal_record_turn_without_report(GoalState& goal, const GoalTurnRun& run);
// The record step of a weighed turn.
void goal_record_turn(GoalState& goal, const GoalTurnReport& report, const GoalTurnFacts& facts);

} // namespace quarnel::agent
