// screen/live_rows.h: the rows above the prompt that show work in progress (live notes, the tool
// calls in flight) and the primitives they share: the activity gauge, two shimmers, the edges of a
// boxed card line and the skipping of wrapped rows. Every animation is a pure function of the
// time since the work started, sampled at the frame's instant. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// Indices of the theme's roles used by the live rows.
inline constexpr uint8_t ROLE_TEXT = 0;
inline constexpr uint8_t ROLE_HEADING = 1;
inline constexpr uint8_t ROLE_PROMPT = 3;
inline constexpr uint8_t ROLE_DIM = 6;
inline constexpr uint8_t ROLE_ADVISOR = 13;
inline constexpr uint8_t ROLE_WARN = 14;

inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view ITALIC = "\x1b[3m";

// What the frame knows that the state does not: the transcript width and the frame's instant.
struct LiveFrame {
    uint64_t width = 80;
    std::optional<app::Instant> now;
};

// Milliseconds since the work started; none when the start or the frame instant is missing.
using ElapsedMs = std::optional<uint64_t>;
ElapsedMs elapsed_since(const std::optional<app::Instant>& now, const std::optional<app::Instant>& start);

// Whether the input area is the prompt (no model's question stands in its place).
inline bool input_focus_on_prompt(const app::AppState& state)
{
    return state.bottom_view != app::BOTTOM_VIEW_QUESTION && state.input_keys.focus_mode == app::INPUT_FOCUS_PROMPT;
}

inline bool colours_on(const app::Theme& theme) { return !theme.reset.empty(); }
inline std::string_view role(const app::Theme& theme, uint8_t index) { return theme.styles[index]; }

// Appends the text cut to `room` cells (with "…" when cut) and lowers `room` by what it used.
uint64_t push_text_cut(std::string& line, std::string_view text, uint64_t& room);

// The light cells before and after the bouncing heavy one: eight frames a second over a track
// of four cells when the row is at least 40 wide, else two.
struct GaugeCells {
    uint64_t before = 0;
    uint64_t after = 0;
};
GaugeCells activity_gauge_cells(ElapsedMs elapsed, uint64_t row_width);

// The bouncing cell: four cells when the row is at least 40 wide, else two; the filled one bold
// in `colour`. Cut to `budget`, which is lowered by the cells written.
void activity_gauge(const app::Theme& theme, ElapsedMs elapsed, uint64_t row_width, uint64_t& budget,
                    std::string_view colour, std::string& line);

// The text cut to `width` with a band of heading colour sweeping over it; the cells written.
uint64_t text_shimmer(const app::Theme& theme, std::string_view text, uint64_t width, ElapsedMs elapsed,
                      std::string& line);
// The same with a six-cell comet in the advisor's colour, for rows that must stand out.
uint64_t text_shimmer_flagged(const app::Theme& theme, std::string_view text, uint64_t width, ElapsedMs elapsed,
                              std::string& line);

void box_left_edge(std::string& line, std::string_view style, std::string_view close);
void box_right_edge(std::string& line, uint64_t spaces, std::string_view style, std::string_view close);

// The live notes and the rows of the tool calls in flight (the fold's pseudo row drawn by the
// fold status). Draws nothing when `skip` is set.
void live_rows_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame, bool skip);

// The short name of the shell that runs the model's commands: "bash", "pwsh" or "ps", chosen once.
std::string_view detected_shell_name();
// Whether a label is the shell's name or begins with it and a space (a shell command runs).
bool label_names_shell(std::string_view label);
// Whether a tool-call row is a shell command: its id is "!" or its label names the shell.
bool tool_row_is_shell_command(const app::ToolCallRow& row);

} // namespace quarnel::screen
