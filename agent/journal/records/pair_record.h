// agent/journal/records/pair_record.h: the pair-programming state that `pair` records carry (two
// models taking turns on one task), its JSON form, its reader and its equality; plain values and
// pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

enum class PairPhase : uint8_t { Active = 0, Paused = 1, Done = 2, Stopped = 3 };

// "active", "paused", "done", "stopped".
std::string_view pair_phase_word(PairPhase phase);
// The phase a word names exactly; any other word is Paused.
PairPhase pair_phase_parse(std::string_view word);

// One partner's counters.
struct PairStats {
    uint64_t tokens = 0;
    uint64_t cost_picos = 0;
    uint32_t turns = 0;
    uint32_t edits = 0;
    uint32_t checks_ok = 0;
    uint32_t checks_fail = 0;
    uint32_t asks = 0;
    bool operator==(const PairStats&) const = default;
};

struct PairHumanTurn {
    std::string text;
    bool operator==(const PairHumanTurn&) const = default;
};
// A question one partner asked the other in the middle of its turn, with the answer.
struct PairAsk {
    std::string q;
    std::string a;
    bool operator==(const PairAsk&) const = default;
};
struct PairModelTurn {
    bool side_b = false; // partner B's turn
    std::string model;
    std::string reply;
    std::vector<std::string> edited;
    std::vector<std::string> checks;
    std::vector<PairAsk> asks;
    bool operator==(const PairModelTurn&) const = default;
};
using PairTurn = std::variant<PairHumanTurn, PairModelTurn>;

struct PairState {
    PairPhase phase = PairPhase::Active;
    std::string model_a;
    std::string model_b;
    bool next_b = false; // partner B's turn comes next
    uint32_t turn = 0;
    uint32_t max_turns = 12;
    bool discuss = false;
    uint8_t done_streak = 0;
    uint8_t error_streak = 0;
    uint8_t stall_streak = 0;
    std::optional<std::string> failing_check;
    PairStats stats_a;
    PairStats stats_b;
    std::string task;
    std::vector<PairTurn> turns;
    bool operator==(const PairState&) const = default;
};

// The state as one object (phase, models, next, counters, failing check, non-zero stats, task,
// non-empty transcript). Never fails.
void pair_state_write_json(const PairState& state, json::JsonWriter& writer);
// `key` and one partner's counters object.
void pair_stats_write_json(std::string_view key, const PairStats& stats, json::JsonWriter& writer);

// With the reader on the value of `pair`: none for null, else the state, clamped and defaulted;
// a malformed or wrong-typed value is "Error { kind: …, offset: … }".
JournalLineResult<std::optional<PairState>> pair_state_read(json::JsonReader& reader);

// Every field compared (the transcript turn by turn); two absent states are equal.
bool pair_stats_equal(const PairStats& a, const PairStats& b);
bool pair_entries_equal(const std::vector<PairTurn>& a, const std::vector<PairTurn>& b);
bool pair_state_equal(const std::optional<PairState>& a, const std::optional<PairState>& b);

// A `pair` record holding the state, or null when pair mode ended.
SessionRecord pair_record_make(const std::optional<PairState>& state);
// A pair record's state (none for null or no value); the line's error text when it does not
// read; nothing when the record is no pair record.
std::optional<JournalLineResult<std::optional<PairState>>> pair_record_read(const SessionRecord& record);

} // namespace quarnel::agent
