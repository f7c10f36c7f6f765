// app/auto_turn_state.h: where the turns nobody typed stand: how many ran in a row and in the
// session, the kind of the last one, why the last one ended the run, and the todo list's
// fingerprint when it last started one. Plain values; UI thread only.
#pragma once

#include <cstdint>
#include <optional>

namespace quarnel::app {

// The sources of automatic turns, in the order they are served; resume and dream after them.
enum class AutoTurnKind : uint8_t { Goal = 0, Letter = 1, Job = 2, Todo = 3, Schedule = 4, Resume = 5, Dream = 6 };

// Why the last automatic turn ended the run: a turn that ended well, was cut at the output
// limit, was refused, ended empty, was interrupted or failed.
enum class AutoStopReason : uint8_t { EndedWell = 0, OutputLimit = 1, Refused = 2, Empty = 3, Interrupted = 4, Failed = 5 };

// The most automatic turns in a row before one waits for the person.
inline constexpr uint32_t AUTO_TURNS_IN_A_ROW_MOST = 8;

struct AutoTurnState {
    uint32_t in_a_row = 0;     // since the person last started one
    uint32_t this_session = 0;
    std::optional<AutoTurnKind> last_kind;
    std::optional<AutoStopReason> stop_reason;
    bool just_opened = false; // the conversation was just opened
    std::optional<uint64_t> todo_fingerprint; // the list's when it last started a turn
};

} // namespace quarnel::app
