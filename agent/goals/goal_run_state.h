// agent/goals/goal_run_state.h: a standing goal's working state as its engine keeps it (the
// request, status, trail, counters, last report and streaks), how it is made from a request or
// rebuilt from a stored view, and the snapshot taken of it. One owner thread per state; the
// functions are pure.
#pragma once

#include "agent/goals/goal_json.h"
#include "agent/goals/goal_turn_report.h"
#include "agent/journal/records/goal_state.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The three limits of a goal; 0 means none.
struct GoalCeilings {
    uint32_t turns = 0;
    uint32_t minutes = 0;
    uint32_t cents = 0;
    bool operator==(const GoalCeilings&) const = default;
};

// The judge's written report as the engine keeps it.
struct GoalJudgeReport {
    std::string text;
    std::optional<GoalOutcomeTexts> structured;
    bool valid = false; // the structured part came from an answering judge
};

inline constexpr size_t GOAL_RECENT_EVIDENCE_MAX = 16;

// The settlement's streaks; never stored.
struct GoalStreaks {
    uint8_t unreached = 0;
    uint8_t same_failure = 0;
    uint8_t talking = 0;
    uint8_t unreached_unedited = 0;
};

// The working state of one goal, owned by the engine of the front end that runs it.
struct GoalState {
    std::optional<GoalTurnReport> last_report;
    GoalStatus status;
    GoalRequest request;
    std::vector<ProvenPair> progress_marks;
    std::vector<std::string> recent_evidence; // at most 16
    GoalTrail trail;
    std::optional<GoalJudgeReport> judge_report;
    std::vector<std::chrono::milliseconds> retry_delays;
    uint64_t ran_ms = 0;
    uint64_t queued_ms = 0;
    uint64_t judge_ms = 0;
    uint64_t judge_tokens = 0;
    uint32_t turns_done = 0;
    uint8_t vetoes = 0;
    // The engine's own fields.
    bool started = false;
    uint32_t agent_turn_seen = 0;
    bool advisor = false;
    GoalStreaks streaks;
    uint64_t last_fail_hash = 0;
};

GoalCeilings goal_ceilings_of(const GoalRequest& request);
bool goal_is_proof(const GoalRequest& request);

// The goal's text trimmed and the check (blank: none), checked as `validate_goal_text` checks
// the text, with the ceilings given.
Result<GoalRequest> goal_request_make(std::string_view text, std::optional<std::string> check, GoalCeilings ceilings);

// The checklist written into a goal's text: "- ", "* ", "1) " or "1. " items of 6 bytes or
// more, cut at 160 bytes, without repeats by key, at most 12; empty when fewer than two.
std::vector<std::string> goal_text_list_items(std::string_view text);

// A fresh running state with its checklist and criteria seeded from the text.
GoalState goal_state_new(GoalRequest request);

// The snapshot the journal stores and the front ends show.
GoalView goal_view_from_state(const GoalState& goal);
// A working state rebuilt from a stored view: a running view comes back paused with `Resumed`,
// verified criteria become stale, and the next turn carries the continuation message.
GoalState goal_state_from_view(GoalView view);

// What the JSON-RPC server's goal snapshot and the council window show of a goal; owns its data.
// `first` and `second` are the caller's own figures, passed through untouched.
struct GoalSummary {
    uint64_t first = 0;
    uint64_t second = 0;
    std::string text;
    std::string status; // "running", "paused", "met", "stopped"
    std::vector<GoalCriterion> criteria;
    std::vector<std::string> answers;
    std::optional<std::string> last_reason;
    std::string gaps;
    std::vector<std::string> claims;
    std::optional<std::string> push;
    std::optional<std::string> waiting_peer;
    std::optional<std::string> next_idea;
    uint64_t ran_ms = 0;
    uint64_t queued_ms = 0;
    uint64_t judge_ms = 0;
    uint64_t judge_tokens = 0;
    uint32_t turns_done = 0;
    uint32_t turns = 0;
    uint8_t vetoes = 0;
    uint8_t idle = 0;
    uint8_t repeats = 0;
    bool operator==(const GoalSummary&) const = default;
};

GoalSummary goal_summary_from_state(const GoalState& goal, uint64_t ran_ms, uint64_t first, uint64_t second);

// Clears the blocker bookkeeping: `blocked`, the advisor flag, `idle`, `repeats` and the unedited
// blocks; the ladder's position and the waits stay.
void goal_trail_reset_blocks(GoalState& goal);

} // namespace quarnel::agent
