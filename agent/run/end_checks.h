// agent/run/end_checks.h: the end-of-answer checks that follow the output-limit and
// question-call checks for an answer that ended its turn: failed Lean proofs sent back for
// fixing, unchecked code edits, a `/deep` artifact not yet written and open todo steps. Each adds
// its note and status and asks for one more step, or passes. Used on the agent loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/answer_checks.h"
#include "agent/journal/records/lean_record.h"
#include "agent/run/turn_services.h"
#include "agent/turn_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_LEAN_FIX = "Lean 4 check failed: asking the model to fix the proof ({} of {})";
inline constexpr std::string_view TEXT_CODE_UNCHECKED =
    "code edited without a check ({}): asking the model to verify once before finishing";
inline constexpr std::string_view TEXT_DEEP_NOT_WRITTEN =
    "deep artifact `{}` not written yet: asking the model to save it before ending";
inline constexpr std::string_view TEXT_TODO_OPEN =
    "open todo items remain ({}): asking the model to finish or update them before ending";
inline constexpr std::string_view NOTE_DEEP_NOT_WRITTEN =
    "<note from=\"quarnel\">Your `/deep` artifact `{}` has not been written yet. Write the solution model to `{0}` via "
    "`write` (change no other files) before ending.</note>";

inline constexpr uint8_t LEAN_FIXES_MAX = 2;

// The `/deep` note with the artifact path in both of its places.
std::string deep_note_text(std::string_view path);

// The journal's record of an answer's lean blocks: the blocks' counts summed, their axioms
// distinct and sorted, with the rendered summary; origin answer.
LeanCheckRecord lean_answer_record(std::string source, const std::vector<LeanBlockReport>& reports, std::string summary);
CheckOutcome lean_answer_check(AgentState& agent, TurnListener& listener);
CheckOutcome edited_code_answer_check(AgentState& agent, TurnListener& listener);
CheckOutcome deep_artifact_check(AgentState& agent, const std::string& continuation, TurnListener& listener);
// Passes (the run then ends) or asks for one more step; never ends the run itself.
CheckOutcome todo_answer_check(AgentState& agent, const std::string& continuation, TurnListener& listener);

} // namespace quarnel::agent
