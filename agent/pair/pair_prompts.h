// agent/pair/pair_prompts.h: what pair partners read and how the person steers a pair: the words
// after `/pair`, the instruction block of a partner's turn and the request of a mid-turn
// `ask_partner` question. Pure functions, any thread.
#pragma once

#include "agent/pair/pair_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct PairCommandStatus {
    bool operator==(const PairCommandStatus&) const = default;
};
struct PairCommandPause {
    bool operator==(const PairCommandPause&) const = default;
};
struct PairCommandResume {
    bool operator==(const PairCommandResume&) const = default;
};
struct PairCommandStop {
    bool operator==(const PairCommandStop&) const = default;
};
struct PairCommandPass {
    bool operator==(const PairCommandPass&) const = default;
};
// The word "swap": handled exactly like Pass.
struct PairCommandSwap {
    bool operator==(const PairCommandSwap&) const = default;
};
struct PairCommandStart {
    std::string task;
    std::optional<std::string> model; // partner B's reference
    uint32_t rounds = PAIR_ROUNDS_DEFAULT;
    bool discuss = true;
    bool operator==(const PairCommandStart&) const = default;
};
struct PairCommandError {
    std::string message;
    bool operator==(const PairCommandError&) const = default;
};
using PairCommand = std::variant<PairCommandStatus, PairCommandPause, PairCommandResume, PairCommandStop,
                                 PairCommandPass, PairCommandSwap, PairCommandStart, PairCommandError>;

inline constexpr std::string_view TEXT_PAIR_USAGE = "usage: /pair [--rounds N] [--no-discuss] [model@account] <task>";
inline constexpr uint32_t PAIR_ASKS_PER_TURN = 3;

// The words after `/pair`.
PairCommand pair_command_parse(std::string_view text);

// The `<pair from="quarnel">` block for the partner about to play.
std::string pair_turn_prompt(const PairState& state, PairSide side);

struct AskPartnerRequest {
    std::string system;
    ai::ChatMessage message;
};
// The request one partner's mid-turn question sends to the other: the answering partner's part,
// the task, the asking partner's recent conversation, its context and its question.
AskPartnerRequest ask_partner_request_build(PairSide asking, std::string_view answering_model, std::string_view task,
                                            const std::vector<ai::ChatMessage>& history, std::string_view question,
                                            std::optional<std::string_view> context);

} // namespace quarnel::agent
