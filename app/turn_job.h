// app/turn_job.h: the job a turn's start prepares for the session worker, the per-turn settings
// it reads, and what a settings reload changed. Plain values, apart from the effects
// that carry them (app/app_effect.h), so the UI state's users do not parse every effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ai/content_block.h"
#include "ai/effort.h"
#include "state/settings/settings.h"

namespace quarnel::app {

// The settings every turn reads afresh, with the values used when a key is unset.
struct TurnSettings {
    uint64_t clear_tools = 120'000;
    uint64_t compact_keep = 20;
    uint64_t bash_timeout = 1'800; // seconds
    uint64_t tool_output_bytes = 32'768;
    uint64_t inject_tokens = 120'000;
    state::ModelFallback fallback;
    // The fold point and ceiling of the history, and the end-of-turn and stall rules, as the
    // settings window left them (unset: the built-in value).
    std::optional<uint8_t> compact_at;
    std::optional<uint64_t> context_max;
    state::VerifyEdits verify_edits = state::VerifyEdits::Unset;
    state::SettingToggle adaptive_effort = state::SettingToggle::Unset;
    bool operator==(const TurnSettings&) const = default;
};

// A pair partner's side of a turn: which partner plays on which model, and its partner's.
struct PairTurnJob {
    uint8_t side = 0;           // 0 A, 1 B
    std::string model;          // the player's reference
    std::string partner_model;  // the other partner's
    std::string partner_label;  // "[B · claude]"
    std::string task;
    bool discussion_turn = false;
    // The player's conversation as the pair keeps it, without the message the turn sends: what
    // the worker takes up when it holds no conversation of the player's own (a continued session).
    std::vector<ai::ChatMessage> history;
    // The player has no turn of its own in this pair yet: a conversation the worker kept under
    // the player's name belongs to an earlier pair.
    bool first_of_side = false;
    bool operator==(const PairTurnJob&) const = default;
};

// A turn's session job as the turn's start prepared it.
struct TurnJob {
    std::string message;
    std::vector<std::string> attachments;
    std::string echo;         // the line shown for the prompt ("› /rsi audit")
    std::string plan_summary; // a plan that goes with the turn
    std::string run_name;
    // The skill `/skill:NAME` attached: the worker gives its SKILL.md to the model with the message.
    std::optional<std::string> skill;
    // Text for the model alone, put before the message (a command's framed instruction); the
    // transcript and the prompt history keep the message and the echo.
    std::string preface;
    std::optional<uint32_t> spending; // the spending word, when checked
    std::optional<PairTurnJob> pair;  // a pair partner's turn
    // The idle check of long jobs: the request reports the background jobs started before it.
    std::optional<std::chrono::steady_clock::time_point> job_report_mark;
    // The peer letters waiting for the next request stay waiting: the turn is a research brief of
    // the person's own, and a letter read into it would be taken for part of the problem.
    bool letters_held_back = false;
    bool operator==(const TurnJob&) const = default;
};

// What a settings reload changed that the executor must carry out. Empty: nothing.
struct SettingsReloadReport {
    // Absent: unchanged; present and empty: none; else the model text.
    std::optional<std::string> checker;
    std::optional<ai::EffortLevel> checker_effort;
    std::optional<std::string> compactor;
    bool output_limit_changed = false;
    uint32_t output_limit = 0;
    bool relay_changed = false;
    std::optional<ai::EffortLevel> effort;
    // The `lean_check` offer: 0 when Lean comes up, 1 always, 2 as it is.
    uint8_t lean_offer = 2;
    bool operator==(const SettingsReloadReport&) const = default;
    bool empty() const { return *this == SettingsReloadReport{}; }
};

} // namespace quarnel::app
