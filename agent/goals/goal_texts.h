// agent/goals/goal_texts.h: the words a goal is shown in: status labels, stop reasons, the
// one-line status, ceilings, turn counts and durations, the progress line of a turn, the outcome
// texts and the closing report lines, in English or Russian by the UI language (English inside an
// English-only scope). Pure functions, any thread.
#pragma once

#include "agent/goals/goal_run_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

std::string goal_status_label(GoalStatus::Kind kind);
std::string goal_why_text(const GoalStopReason& why);
// As goal_why_text, with "the turn failed" alone for `Error`.
std::string goal_why_text_short(const GoalStopReason& why);
std::string goal_status_line(const GoalState& goal, bool short_reason);
std::string turn_count_text(uint64_t count);
std::string minutes_text(uint64_t minutes);
// "${}" or "${}.{:02}".
std::string cents_text(uint64_t cents);
std::string goal_ceilings_text(const GoalCeilings& ceilings, bool show_money);

enum class GoalCeilingUnit : uint8_t { Turns, Minutes, Cents };
struct GoalCeilingUnitParsed {
    GoalCeilingUnit unit;
    uint32_t multiplier;
};
std::optional<GoalCeilingUnitParsed> goal_ceiling_unit_parse(std::string_view word);

// " · {:.1}s" and, when it waited, " (+{:.1}s in line)".
std::string goal_durations_text(uint64_t took_ms, uint64_t waited_ms);
std::string goal_turn_progress_line(const GoalTurnReport& report);
// The line a begun goal's next turn opens with in the transcript: "◎ goal · turn N", N the turns
// used plus one, and " of CEILING" when the goal has a turn ceiling (0: none).
std::string goal_turn_notice_text(uint32_t turns_used, uint32_t ceiling);
// The note a running goal waits under before it tries again: "◐ goal waiting · WHY · retry in Ns",
// WHY the first line of the failure.
std::string goal_wait_note_text(std::string_view failure, uint64_t seconds);
// The command line a goal's first turn is shown under: "› /goal TEXT", "› /prove TEXT" for a proof
// goal, the word alone for an empty text.
std::string goal_first_turn_echo(std::string_view text, bool proof);

// A judge's short text cleaned for display: its first line, placeholders and "empty" dropped,
// terminal-safe, at most 108 characters and "…".
std::string goal_outcome_text_clean(std::string_view text);
GoalOutcomeTexts goal_outcome_texts(const GoalState& goal, bool met);
std::vector<std::string> goal_report_lines(const GoalState& goal);

// The status members of a goal ("state", "turn", "ran_ms", "queued_ms", "why", "reason" and the
// outcome texts once it stopped running) into an open object; the reason always in English.
void goal_status_write_json(const GoalState& goal, json::JsonWriter& writer);

} // namespace quarnel::agent
