// agent/pair/pair_state.h: a pair run in memory (two models taking turns on one task): the
// journal's `PairState` with each partner's own conversation, the marks that split what a partner
// said from what arrived since, the blocked done claim and the pause reason; the pause, the status
// label, the partners' short names and the rebuild of a run from its journal form. Plain values,
// the thread that owns the terminal UI's state.
#pragma once

#include "agent/journal/records/pair_record.h"
#include "ai/content_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

enum class PairSide : uint8_t { A = 0, B = 1 };

inline PairSide pair_side_other(PairSide side) { return static_cast<PairSide>(static_cast<uint8_t>(side) ^ 1); }
// "A" or "B".
std::string_view pair_side_letter(PairSide side);
inline PairSide pair_next_side(const PairState& state) { return state.next_b ? PairSide::B : PairSide::A; }

// Why an active pair became paused. Kept in memory only: the journal form has no reason.
struct PairPauseReason {
    enum class Kind : uint8_t { Manual, Errors, Stalemate, RoundCap, SwitchFailed };
    Kind kind = Kind::Manual;
    std::string text; // SwitchFailed: the switch's failure
    bool operator==(const PairPauseReason&) const = default;
};

inline constexpr uint32_t PAIR_ROUNDS_DEFAULT = 12;
inline constexpr uint32_t PAIR_ROUNDS_MIN = 2;
inline constexpr uint32_t PAIR_ROUNDS_MAX = 100;

// The live pair. `state` is exactly what the journal keeps; the rest is rebuilt from its turn
// list when a session is restored.
struct PairRun {
    PairState state;
    std::vector<ai::ChatMessage> history_a;
    std::vector<ai::ChatMessage> history_b;
    size_t mark_a = 0; // the history's length right after the partner's own last turn
    size_t mark_b = 0;
    std::optional<std::string> blocked_check; // the failing check that blocked the last done claim
    std::optional<PairPauseReason> pause_reason;
    bool operator==(const PairRun&) const = default;
};

std::vector<ai::ChatMessage>& pair_history(PairRun& run, PairSide side);
size_t& pair_mark(PairRun& run, PairSide side);
PairStats& pair_stats(PairState& state, PairSide side);
const std::string& pair_model(const PairState& state, PairSide side);

// A new active pair: A is the session's own model, B the partner; the task is the first entry of
// the turn list and the first message of both histories. `max_turns` is clamped to 2..100.
PairRun pair_run_new(std::string model_a, std::string model_b, std::string task, uint32_t max_turns, bool discuss);

// Pauses an active or paused pair with the reason (replacing an earlier one); a done or stopped
// pair is left as it is.
void pair_pause(PairRun& run, PairPauseReason reason);

// "pair A↔B · {turn}/{max} · paused", "… · discuss {next}" before the first turn of a discussing
// pair, "… · {next}" while active; empty when done or stopped. English only.
std::string pair_status_label(const PairState& state);

// The part before the first "@" (all of it without one), then its last "/" segment; the whole
// reference when the part before "@" is empty.
std::string pair_model_short_name(std::string_view reference);
// "[{letter} · {short name}]".
std::string pair_partner_label(const PairState& state, PairSide side);

// A run rebuilt from its journal form: human notes go to both histories, each partner's reply to
// its own and its hand-off note to the other's. A pair that was active comes back paused by hand.
PairRun pair_run_restore(PairState snapshot);

} // namespace quarnel::agent
