// screen/turn_progress.h: the progress row of a running turn (gauge, what the session does, the
// time, step, jobs, tokens received, the provider's silence) and the row shown while follow-ups
// are generated after a turn. Both are one frame line written through the status line's item
// writer, so an item that does not fit disappears whole. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/status_line.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// The live turn's status as the status word chooser reports it.
enum class TurnStatusKind : uint8_t { None = 0, Plain = 1, ToolList = 2 };
struct TurnStatusWords {
    TurnStatusKind kind = TurnStatusKind::None;
    std::string_view word;           // English: "the model is thinking", "retrying", …
    uint64_t elapsed_seconds = 0;
    uint32_t elapsed_nanos = 0;
    std::optional<uint64_t> second_timer;  // whole seconds, drawn instead of the elapsed time
    std::optional<uint64_t> count;         // subagents at work
    std::optional<uint64_t> quiet_seconds; // since the provider last sent anything
    std::string_view tool_title;           // the running tool (tool list kind)
};

// The chooser's words (app/status_line.h) the row draws in its own way.
inline constexpr std::string_view STATUS_WORD_RETRYING = app::STATUS_RETRYING;
inline constexpr std::string_view STATUS_WORD_OFFLINE = app::STATUS_OFFLINE;
inline constexpr std::string_view STATUS_WORD_LIMIT = app::STATUS_LIMIT;
inline constexpr std::string_view STATUS_WORD_JUDGING = app::STATUS_JUDGING;

struct TurnProgressView {
    uint64_t width = 80;
    bool translates = false;
    TurnStatusWords words;
    std::string_view limit_text; // shown for "limit, resets in"
    uint64_t step = 0;
    uint64_t jobs = 0;
    uint64_t tokens_received = 0; // the estimate and the counter added
    bool cycle_running = false;
    std::string_view persona;
};

// The theme's sequences the rows write; empty with colours off.
struct ProgressRoles {
    std::string_view text;
    std::string_view prompt;
    std::string_view dim;
    std::string_view warn;
    std::string_view reset;
    bool colours_on() const { return !reset.empty(); }
};

// "5m7s" under an hour, "2h05m" from an hour on, the short form ("42s", "9.5s") under a minute.
void format_duration_compact(uint64_t seconds, std::string& out);

// The progress row (nothing for the kind none).
void turn_progress_row_build(const TurnProgressView& view, const ProgressRoles& roles, std::string& line);
// Takes the next frame line for the row unless the kind is none.
void turn_progress_rows(const TurnProgressView& view, const ProgressRoles& roles, render::FrameLines& lines);

// The row's view of the live turn: the status word chooser's answer with the step, the jobs and
// the tokens received; `limit_text` is the limit wait's label the frame keeps.
TurnProgressView turn_progress_view(const app::AppState& state, const app::StatusLine& status);
// The progress row of the state's running turn, when its status word shows one.
void turn_progress_rows_draw(const app::AppState& state, render::FrameLines& lines);

// The follow-up row: a blinking "◇ " and "generating 3 follow-ups…" with the job's time.
struct FollowUpGenerationView {
    uint64_t width = 80;
    bool translates = false;
    std::optional<uint64_t> count; // follow-ups asked for, when known
    uint64_t elapsed_ms = 0;       // since the generation began
};
void followup_generation_row_build(const FollowUpGenerationView& view, const ProgressRoles& roles,
                                   std::string& line);
// The follow-up row while follow-ups are being made at rest (after a turn or asked for), none
// waiting to be shown.
void followup_generation_row_draw(const app::AppState& state, render::FrameLines& lines);

} // namespace quarnel::screen
