// screen/prompt_area.h: the part of the frame where the person types: the line above the input
// (a pending confirmation or a tip), the rules, the input rows with the prompt mark, paste
// chips, the grey tail or the suggester's dots, and the commands button. It records where the
// cursor and the button stand in the state's prompt area layout. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// The theme's sequences the prompt area writes; all empty with colours off.
struct PromptRoles {
    std::string_view prompt;
    std::string_view literal;
    std::string_view dim;
    std::string_view selected;
    std::string_view heading;
    std::string_view comment;
    std::string_view reset;
    uint64_t fingerprint = 0; // changes whenever any sequence changes
    bool colours_on() const { return !reset.empty(); }
};

// What the frame knows this frame that the state does not hold as such.
struct PromptAreaFrame {
    uint16_t width = 80; // the transcript width
    uint16_t rows = 24; // the terminal's rows
    uint64_t follow_up_lines = 0; // lines the follow-up choices drew this frame
    bool focus_elsewhere = false; // a question or another input window holds the keys
    bool steering_waiting = false;
    bool prompt_stashed = false;
    bool composer_lines_shown = false; // pull-request composer context lines
    bool pair_status_below = false;
    std::string_view rule_above; // the rule builder's line; a plain rule when empty
    std::string_view grey_tail;
    bool grey_tail_for_empty = false; // the tail was proposed for the empty input
    bool menu_showing = false; // the command menu shows entries
    bool suggester_waiting = false;
    uint64_t suggester_ms = 0; // milliseconds since the suggester request started
};

inline constexpr std::string_view COMMANDS_BUTTON = "[ commands \u25B4 ]";
// The button as the UI language shows it (the click handler measures what was drawn).
std::string_view commands_button_text(bool russian);
inline constexpr std::string_view TIP_MARK = "\U0001F4A1 ";

// Appends the prompt area's lines and updates state.prompt_area.
void prompt_area_draw(app::AppState& state, const PromptRoles& roles, const PromptAreaFrame& frame,
                      render::FrameLines& lines);

// The text unchanged when it is terminal-safe; else without invisible and direction-control
// characters, any other unsafe character in its visible written form.
void push_text_dropping_invisible(std::string_view text, std::string& line);

} // namespace quarnel::screen
