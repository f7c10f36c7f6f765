// turn/run/turn_request.h: the payload of a turn job as the UI thread hands it to the session
// worker (its options, a pair turn's start, a standing goal's side), apart from the machinery that
// runs it (turn/run/turn_context.h), so the senders of jobs do not compile that. Plain values, any
// thread.
#pragma once

#include "agent/goals/goal_plan.h"
#include "turn/own_tools.h"
#include "turn/run/switch_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {
struct PermissionContext; // agent/permissions/context.h
}

namespace quarnel::turn {

inline constexpr uint32_t TURN_REQUEST_COUNT_MAX = 50;

// The options a turn job may carry; every field optional.
struct TurnOptions {
    std::optional<uint64_t> request_value;
    std::optional<uint32_t> request_count; // at most 50 are taken
    // The turn's time budget; nanoseconds of 1000000000 mean none.
    std::optional<std::pair<uint64_t, uint32_t>> time_budget;
    uint64_t budget_first = 0;
    uint64_t budget_second = 0;
    // Replaces the worker's fallback chain.
    std::optional<std::vector<std::string>> fallback_chain;
    // Replaces the worker's accounts configuration.
    std::optional<AccountsConfig> accounts;
};

// A pair turn's start: the pair's name, this side's model target, and the partner's labels.
struct PairStart {
    std::string pair_name;
    std::string target; // MODEL or MODEL@ACCOUNT
    std::string partner_label;
    std::string partner_model;
    std::optional<std::string> partner_account;
    bool pair_turn = true;
    uint8_t side = 0; // the playing partner: 0 A, 1 B
    std::string task;
    // The player's conversation as the pair keeps it: taken up when the worker holds none of its
    // own for the pair (a continued session).
    std::vector<ai::ChatMessage> history;
    // The player has no turn of its own in this pair yet: a kept conversation is an earlier pair's.
    bool first_of_side = false;
    // The pair's first turn is a plan-only discussion: the turn's edits are refused.
    bool discussion_turn = false;
    std::vector<std::string> texts;
    // The partner's answers of the turn, appended when the pair turn ends.
    std::vector<PartnerExchange> exchanges;
    bool closed = false;
};

// A standing goal's side of a turn.
struct GoalTurnContext {
    // Wanted: no base yet, one is to be taken; None: no snapshot wanted; Commit: `base_commit`.
    enum class Base : uint8_t { Wanted, None, Commit };
    std::string objective;
    std::optional<std::string> check_command;
    Base base = Base::Wanted;
    std::string base_commit;
    uint32_t turn = 0;
    // What the worker weighs the turn by once it ended cleanly; none: the turn is not weighed.
    std::optional<agent::GoalTurnPlan> plan;
};

// The settings the session takes in before a turn, as they stand when it starts: the history's
// fold point (percent of the window, 0 off) and token ceiling (0 off), unset for the built-in
// ones; `verify_edits` and `adaptive_effort` as the settings' bytes; where old tool results are
// cleared (tokens, 0 never) and the share a fold keeps word for word; one command's time limit
// (seconds, 0 none), a tool result's byte budget (0 no cap), the `inject_tokens` setting for
// the `inject` tool (0 unset: the tool's own ceiling); and the fallback chain the settings name
// (empty: none). The other fields' defaults are the values of unset keys.
struct TurnSettingsIntake {
    std::optional<uint8_t> compact_at;
    std::optional<uint64_t> context_max;
    uint8_t verify_edits = 2;
    uint8_t adaptive_effort = 2;
    uint64_t clear_tools = 120'000;
    uint8_t compact_keep = 20;
    uint64_t bash_timeout_s = 1'800;
    uint64_t tool_output_bytes = 32'768;
    uint64_t inject_tokens = 0;
    std::vector<std::string> fallback_chain;
    bool operator==(const TurnSettingsIntake&) const = default;
};

// The payload of a turn job.
struct TurnRequest {
    std::string message;
    // The harness's text for the model that goes before the person's words (a command's
    // preface), in a block of its own; empty when there is none.
    std::string preface;
    std::vector<std::string> attachments;
    std::vector<std::string> status_texts;
    bool compact_first = false;
    uint32_t compact_value = 0;
    std::optional<uint64_t> compaction_threshold;
    uint32_t context_window = 0; // the top bit is a flag
    std::optional<TurnOptions> options;
    std::optional<GoalTurnContext> goal;
    std::shared_ptr<const agent::PermissionContext> permission_context;
    // The requested skill's name, replaced here by its block.
    std::optional<std::string> skill;
    std::optional<std::chrono::system_clock::time_point> time_mark;
    // The request reports the background jobs that started before this instant (the idle check
    // of jobs running five minutes or more).
    std::optional<std::chrono::steady_clock::time_point> job_report_mark;
    std::optional<PairStart> pair_start;
    bool overflow_compaction = false;
    bool skills_enabled = false;
    // None: the session keeps the settings it has.
    std::optional<TurnSettingsIntake> settings;
};

} // namespace quarnel::turn
