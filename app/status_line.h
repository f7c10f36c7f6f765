// app/status_line.h: the word of the row under a running turn (what the session waits on, with
// its times), read from the app state; pure, UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::app {

inline constexpr std::string_view STATUS_OFFLINE = "offline, waiting (Esc cancels)";
inline constexpr std::string_view STATUS_LIMIT = "limit, resets in";
inline constexpr std::string_view STATUS_THINKING = "the model is thinking";
inline constexpr std::string_view STATUS_RETRYING = "retrying";
inline constexpr std::string_view STATUS_WAITING = "waiting on the provider";
inline constexpr std::string_view STATUS_SUBAGENTS = "subagents";
inline constexpr std::string_view STATUS_WORKING = "working";
inline constexpr std::string_view STATUS_JUDGING = "judging the goal";
inline constexpr std::string_view STATUS_CHECKING = "checking the goal";

// Hidden: no row. WorkingRow: "working" with the one-line summary of live row `row` after it.
enum class StatusLineKind : uint8_t { Hidden = 0, Word = 1, WorkingRow = 2 };

struct StatusLine {
    StatusLineKind kind = StatusLineKind::Hidden;
    // WorkingRow: the live row shown; the "working" word: the number of live rows.
    uint64_t row = 0;
    std::chrono::nanoseconds busy_for{0};
    std::optional<std::chrono::nanoseconds> shown_for; // printed after the word
    std::optional<std::chrono::nanoseconds> since_output;
    std::string_view word; // English; the drawer translates it
    uint64_t subagents = 0; // running subagents, for the word "subagents"
};

// Every time is measured against the frame instant, so one frame shows one set of times.
StatusLine status_line_words(const AppState& state);

// The time until the next frame is due because the screen moves with time alone: the spinners
// and clocks of the running turn, 125 ms after the last frame; zero once that has passed; none
// when nothing animates. (The flash notice, the side panel's clock and the jobs keep their own
// deadlines in the main loop.)
std::optional<std::chrono::nanoseconds> status_redraw_wait(const AppState& state, Instant now);

} // namespace quarnel::app
