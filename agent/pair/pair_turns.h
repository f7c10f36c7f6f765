// agent/pair/pair_turns.h: what a finished partner turn does to a pair run: the streak, check and
// stop rules that decide whether the other partner goes on, the pair pauses or is done; the
// statistics; the hand-off note the other partner reads; both partners' histories. Plain values,
// the thread that owns the terminal UI's state.
#pragma once

#include "agent/pair/pair_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What the driver reports of one partner turn.
struct PairTurnResult {
    std::string model; // the reference that played
    std::string reply; // the turn's final answer
    std::vector<std::string> edited;
    std::string diff;                   // may be empty
    std::vector<std::string> checks;    // each begins with "✓" or "✗"
    std::vector<PairAsk> asks;          // mid-turn questions to the other partner
    std::optional<std::string> failing_check; // set by the rules when a done claim is blocked
    uint64_t tokens = 0;
    uint64_t cost_picos = 0;
    PairSide side = PairSide::A;
    bool failed = false;
};

struct PairTurnOutcome {
    enum class Kind : uint8_t { NextTurn, Paused, Done };
    Kind kind = Kind::NextTurn;
    std::optional<PairPauseReason> reason; // Paused
    bool operator==(const PairTurnOutcome&) const = default;
};

// Applies a finished turn: the messages it added are appended to the player's history.
PairTurnOutcome pair_apply_turn(PairRun& run, const std::vector<ai::ChatMessage>& added, PairTurnResult result);

// Appends the text to the last user message of text blocks when it arrived after the mark, else
// pushes a new user message: notes that arrive one after another reach a partner as one message.
void pair_transcript_push_text(std::vector<ai::ChatMessage>& history, size_t mark, std::string_view text);

// The note through which the other partner learns what a turn did.
std::string pair_handoff_text(const PairTurnResult& result);

// Whether the reply's decisive line (the last one that is not empty and no ULTRA:/GOAL:/CHECK:/
// HYPOTHESIS:/RESULT: line) claims `PAIR: done`.
bool pair_reply_claims_done(std::string_view reply);

} // namespace quarnel::agent
