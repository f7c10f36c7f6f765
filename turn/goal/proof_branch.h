// turn/goal/proof_branch.h: the weighing of a proof goal's turn: the answer's verdict and
// evidence lines read, its Lean proofs checked by the built-in checker, its evidence commands
// run (on the base tree too when the code changed), and the judge handed what the harness
// verified itself. The goal's thread; blocks for the runs.
#pragma once

#include "agent/goals/goal_plan.h"
#include "agent/goals/goal_turn_report.h"
#include "lean/verdict.h"
#include "turn/goal/evidence_runs.h"
#include "turn/goal/goal_session.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// The last line that, trimmed, begins "VERDICT:"; Invalid without one or with another word.
ProofVerdict proof_verdict_read(std::string_view message);
// The values of the lines beginning `prefix` ("EVIDENCE:", "EVIDENCE_LEAN:"), top down: trimmed,
// backquotes stripped at both ends; empty ones and repeats skipped; at most 8.
std::vector<std::string> evidence_lines_read(std::string_view message, std::string_view prefix);

extern const std::string_view PROOF_INSTRUCTION;

// The judge's extra text: the instruction, the runs and the Lean verification, every untrusted
// text with "</" written "<\/".
std::string proof_harness_text(ProofVerdict verdict, const std::vector<EvidenceRun>& runs,
                               const std::optional<lean::LeanEvidence>& lean);
// The person's summary of a met proof goal.
std::string proof_report_text(std::string_view goal, ProofVerdict verdict, const std::vector<EvidenceRun>& runs,
                              const std::optional<lean::LeanEvidence>& lean);

// The proof turn's report before the final verification; none when a run was interrupted.
std::optional<agent::GoalTurnReport> goal_proof_branch(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                       std::string_view final_message, std::string_view evidence,
                                                       agent::GoalTurnReport report,
                                                       const std::function<void(bool)>& phase);

} // namespace quarnel::turn
