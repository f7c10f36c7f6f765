// agent/journal/records/goal_state.h: a standing goal's snapshot (`GoalView`) as the journal stores
// it and the front ends show it (the goal, its status and its trail, the engine's working memory),
// with equality and the JSON writer of goal records. Plain values and pure functions, any thread.
#pragma once

#include "json/writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Why a goal is paused or stopped, in the order of its words. Five reasons carry a text:
// Blocked, Error, Judge, RefusedWith and WaitingExternal.
struct GoalStopReason {
    enum class Kind : uint8_t {
        Asked,
        Interrupted,
        Blocked,
        Stalled,
        Talking,
        Exhausted,
        Looping,
        Error,
        Judge,
        Turns,
        Minutes,
        Dollars,
        Resumed,
        Refused,
        RefusedWith,
        WaitingExternal,
    };
    Kind kind = Kind::Resumed;
    std::string text; // empty for the kinds that carry none
    bool operator==(const GoalStopReason&) const = default;
};

// True for the reasons that carry a text.
bool goal_stop_reason_has_text(GoalStopReason::Kind kind);
// "asked", "interrupted", ..., "refused" (for Refused and RefusedWith), "waiting_external".
std::string_view goal_stop_reason_word(GoalStopReason::Kind kind);
// The reason a word names with its text, as a journal reads it: any other word gives Resumed;
// "refused" gives RefusedWith when the text is not empty; a text the reason does not carry is
// dropped.
GoalStopReason goal_stop_reason_from_word(std::string_view word, std::string text);

// The goal's coarse state; only Paused and Stopped hold a reason.
struct GoalStatus {
    enum class Kind : uint8_t { Running, Paused, Met, Stopped };
    Kind kind = Kind::Running;
    std::optional<GoalStopReason> reason; // present exactly for Paused and Stopped
    bool operator==(const GoalStatus&) const = default;
};

// "running", "paused", "met", "stopped".
std::string_view goal_status_word(GoalStatus::Kind kind);

// An approach already tried, the turns it took and how it ended.
struct TriedWay {
    std::string way;
    uint32_t turns = 0;
    std::string end;
    bool operator==(const TriedWay&) const = default;
};

// One goal turn: hypothesis, result and outcome note, with its counters.
struct GoalLogEntry {
    uint32_t turn = 0;
    std::string h;
    std::string r;
    std::string o;
    uint32_t took = 0;
    uint32_t queued = 0;
    bool repeat = false;
    bool moved = false;
    bool waited = false;
    bool operator==(const GoalLogEntry&) const = default;
};

// A change of the goal's text.
struct GoalSwap {
    uint32_t turn = 0;
    std::optional<std::string> old_text; // `old`
    std::string new_text;                // `new`
    bool approved = false;
    bool operator==(const GoalSwap&) const = default;
};

// A requirement and what proves it.
struct ProvenPair {
    std::string req;
    std::string evidence;
    bool operator==(const ProvenPair&) const = default;
};

// The council's standing move. Judged with `judged` false is the "challenge" move.
struct GoalPush {
    enum class Kind : uint8_t { Judged, Change, Rethink, Assume, Advisor, Decompose, Reroute, AssumeAndGo };
    Kind kind = Kind::Judged;
    bool judged = false; // Judged only
    std::string why;
    bool operator==(const GoalPush&) const = default;
};

// "challenge"/"judged" (by the flag), "change", ..., "assume_and_go".
std::string_view goal_push_word(const GoalPush& push);

// Who settles a criterion; Command carries its command.
struct CriterionVerifier {
    enum class Kind : uint8_t { Judge, Command, Proof, PrChecks };
    Kind kind = Kind::Judge;
    std::string cmd; // Command only
    bool operator==(const CriterionVerifier&) const = default;
};

// Where a criterion stands, with the fields its state keeps: Verified evidence, tree hash and
// turn; Stale evidence and turn; Failed reason and turn; Waived the answer that waived it.
struct CriterionState {
    enum class Kind : uint8_t { NotYet, Verified, Stale, Failed, Waived };
    Kind kind = Kind::NotYet;
    std::string evidence;
    std::optional<std::string> tree_hash;
    uint32_t turn = 0;
    std::string reason;
    std::string by_answer;
    bool operator==(const CriterionState&) const = default;
};

// "pending", "verified", "stale", "failed", "waived".
std::string_view criterion_state_word(CriterionState::Kind kind);

struct GoalCriterion {
    uint8_t id = 0; // from 1
    std::string text;
    CriterionVerifier verifier;
    CriterionState state;
    bool operator==(const GoalCriterion&) const = default;
};

// The caps the readers apply (and the engine keeps).
inline constexpr size_t GOAL_TRIED_MAX = 8;
inline constexpr size_t GOAL_SEEN_MAX = 8;
inline constexpr size_t GOAL_LOG_MAX = 500;
inline constexpr size_t GOAL_SWAPS_MAX = 16;
inline constexpr size_t GOAL_EVIDENCE_MAX = 12;
inline constexpr size_t GOAL_CHECKLIST_MAX = 12;
inline constexpr size_t GOAL_CRITERIA_MAX = 12;
inline constexpr size_t GOAL_PROVEN_MAX = 12;
inline constexpr size_t GOAL_IDEAS_MAX = 16;
inline constexpr size_t GOAL_USED_IDEAS_MAX = 32;
inline constexpr size_t GOAL_ANSWERS_MAX = 8;

// The goal engine's working memory. The empty trail has every list empty, every count 0, no
// tree hash, no pending idea, no push and advisor_consulted false.
struct GoalTrail {
    std::vector<TriedWay> tried;
    std::vector<std::string> blocked; // comparison keys
    std::vector<uint64_t> seen;
    std::vector<GoalLogEntry> log;
    std::vector<GoalSwap> swaps;
    std::vector<std::string> evidence;
    std::vector<std::string> checklist;
    std::vector<GoalCriterion> criteria;
    std::vector<ProvenPair> proven;
    std::vector<std::string> ideas;
    std::vector<std::string> used_ideas; // comparison keys
    std::vector<std::string> answers;
    std::optional<std::string> tree_hash;
    std::optional<std::string> pending_idea;
    std::optional<GoalPush> push;
    uint8_t press = 0; // 0..6
    uint8_t idle = 0;  // 0..6
    uint8_t repeats = 0; // 0..3
    uint8_t waits = 0;   // 0..3
    uint8_t rounds = 0;
    uint8_t unedited_blocks = 0;
    bool advisor_consulted = false;
    bool operator==(const GoalTrail&) const = default;
};

// A proof goal, with the base snapshot it started from when it has one.
struct GoalProof {
    std::optional<std::string> base;
    bool operator==(const GoalProof&) const = default;
};

// A standing goal: its condition and commands, ceilings (0: none), status, use so far and trail.
struct GoalView {
    std::string text;
    std::optional<std::string> check;
    uint32_t turns = 0;
    uint32_t minutes = 0;
    uint32_t cents = 0;
    uint32_t pr = 0; // the pull request the goal follows; 0 for none
    std::optional<std::string> final_check;
    bool audit = false;
    std::optional<GoalProof> proof;
    GoalStatus status;
    uint32_t done = 0; // turns used
    uint64_t ran = 0;  // milliseconds run
    GoalTrail trail;
    bool operator==(const GoalView&) const = default;
};

// Every field, the trail included.
bool goal_state_equals(const GoalView& a, const GoalView& b);
// Equality of two trail entries: finds the last entry a goal log already holds.
bool goal_trail_entry_equals(const GoalLogEntry& a, const GoalLogEntry& b);
// Keeps the last GOAL_LOG_MAX entries, dropping the oldest.
void goal_log_cap(std::vector<GoalLogEntry>& log);

// The goal as one JSON object, or `null` for no goal. Keys in a fixed order; optional ones only
// when set, `trail` only when it differs from the empty trail (its `log` at most its last 500).
void goal_view_write_json(const GoalView* goal, json::JsonWriter& writer);
// `"criteria":[...]` into an open object, as the trail writes them; nothing for none.
void goal_criteria_write_json(const std::vector<GoalCriterion>& criteria, json::JsonWriter& writer);

} // namespace quarnel::agent
