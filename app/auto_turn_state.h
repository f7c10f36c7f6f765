// app/auto_turn_state.h: where the turns nobody typed stand: how many ran in a row and in the
// session, the kind of the last one, the outcome that holds jobs and the list back, the recent
// triggers that may not fire again yet, and the todo list's fingerprint at the last nudge. Plain
// values; UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::app {

// The sources of automatic turns, in the order they are served; resume and dream after them.
enum class AutoTurnKind : uint8_t { Goal = 0, Letter = 1, Job = 2, Todo = 3, Schedule = 4, Resume = 5, Dream = 6, None = 7 };

// How a finished turn went: it ended well, was cut at the output limit, was refused, ended
// empty, was interrupted or failed; None is no outcome.
enum class AutoTurnOutcome : uint8_t { EndedWell = 0, OutputLimit = 1, Refused = 2, Empty = 3, Interrupted = 4, Failed = 5, None = 6 };

// The most automatic turns in a row before one waits for the person.
inline constexpr uint32_t AUTO_TURNS_IN_A_ROW_MOST = 8;

// The last eight triggers that started or were noted, each with when; a new one overwrites the
// oldest.
struct TriggerSlot {
    uint64_t fingerprint = 0;
    std::optional<std::chrono::steady_clock::time_point> fired_at;
};
struct TriggerRing {
    std::array<TriggerSlot, 8> slots{};
    uint8_t next = 0;
    void put(uint64_t fingerprint, std::chrono::steady_clock::time_point at)
    {
        slots[next % slots.size()] = {fingerprint, at};
        next = uint8_t((next + 1) % slots.size());
    }
};

struct AutoTurnState {
    uint32_t just_opened = 0; // 1: the conversation was opened and the person has not spoken since
    uint64_t opened_at_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> last_turn_end;
    TriggerRing recent;
    uint32_t in_a_row = 0;     // since the person last spoke; goal and letter turns not counted
    uint32_t this_session = 0; // every kind
    bool off = false;          // `/auto off`
    bool row_notice_shown = false;
    AutoTurnOutcome last_outcome = AutoTurnOutcome::EndedWell;
    AutoTurnOutcome hold = AutoTurnOutcome::None; // holds jobs and the list until the person speaks
    AutoTurnKind last_kind = AutoTurnKind::None;
    std::optional<uint64_t> last_todo_nudge; // the list's fingerprint at the last nudge or message
};

// A turn `autonomy = "observe"` kept from starting: its kind's label, what and why, and when
// (Unix milliseconds).
struct WouldRunRecord {
    std::string kind;
    std::string text;
    std::string detail;
    uint64_t at_ms = 0;
};

// A background subagent's end waiting for the model's next request: its key and its line.
struct SubagentReport {
    std::string key;
    std::string line;
};

} // namespace quarnel::app
