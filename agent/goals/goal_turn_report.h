// agent/goals/goal_turn_report.h: what one goal turn produces (its report, verdict and `GOAL:`
// marker) and what one check step yields (`CommandRun`), with the texts of how a run ended.
// Plain values, any thread.
#pragma once

#include "agent/journal/records/goal_state.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// The result of a check step: the kept tail of the output (or the start failure), how it ended,
// the failure's fingerprint and the time it ran and waited for the build window.
struct CommandRun {
    std::string text;
    std::optional<int32_t> exit_code; // absent when stopped, timed out or not started
    uint64_t fingerprint = 0;
    uint32_t run_ms = 0;
    uint32_t waited_ms = 0;
    bool cancelled = false;
    bool timed_out = false;
    bool operator==(const CommandRun&) const = default;
};

inline bool command_run_passed(const CommandRun& run) { return run.exit_code && *run.exit_code == 0; }

// "exit {}", "timed out" or "killed", in the person's language.
std::string run_end_text(const CommandRun& run);
// The same in English whatever the UI language; texts for a model use it.
std::string run_end_text_english(const CommandRun& run);

enum class JudgeVerdict : uint8_t { Met, NotYet, Impossible };

// The answer's closing `GOAL:` line.
struct GoalMarker {
    enum class Kind : uint8_t { Absent, Done, Blocked };
    Kind kind = Kind::Absent;
    std::string reason; // Blocked only
    bool operator==(const GoalMarker&) const = default;
};

// Who weighed a verdict: nobody, a model (its reference, empty when no model answered), or the
// pull request's checks of a terminal-UI goal turn that the work turn does not weigh.
struct VerdictJudge {
    enum class Kind : uint8_t { None, Model, PullRequest };
    Kind kind = Kind::None;
    std::string reference;
    bool operator==(const VerdictJudge&) const = default;
};

// The judge's four outcome texts.
struct GoalOutcomeTexts {
    std::string wanted;
    std::string done;
    std::string gaps;
    std::string left;
    bool operator==(const GoalOutcomeTexts&) const = default;
};

struct StallCounts {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    bool operator==(const StallCounts&) const = default;
};

// One weighed goal turn. The work turn fills it, the judge and the final verification complete it.
struct GoalTurnReport {
    ai::Usage judge_usage;
    JudgeVerdict verdict = JudgeVerdict::NotYet;
    VerdictJudge judge;
    std::string reason;
    std::vector<ProvenPair> proven;
    std::vector<std::string> call_summaries; // at most 16
    std::vector<std::string> claims;         // the final verification's unsupported claims
    std::vector<std::string> ideas;          // at most 16
    std::optional<CommandRun> check_run;
    std::optional<GoalOutcomeTexts> outcome;
    std::optional<std::string> base;
    std::optional<std::string> next_idea;
    std::optional<std::string> pending_peer;
    std::optional<std::string> tree_hash;
    GoalMarker marker;
    std::optional<std::string> hypothesis;
    std::optional<std::string> result;
    uint32_t judged = 0;
    uint32_t judge_ms = 0;
    uint32_t turn = 0;
    uint32_t calls = 0;
    bool changed = false;
    bool judge_unreached = false;
    bool veto = false;
    bool intermediate = false;
    StallCounts stalls;
};

} // namespace quarnel::agent
