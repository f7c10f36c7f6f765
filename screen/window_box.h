// screen/window_box.h: what every window that replaces the prompt shares: the theme roles it
// draws with, the room the frame leaves it, what it reports back (its top line and cursor), the
// boxed title, text and border lines, and outside text made terminal-safe before it is cut.
// UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/box_rows.h"
#include "render/frame_lines.h"
#include "app/app_theme.h"

namespace quarnel::screen {

// The theme's role sequences the windows write; with colours off every one is empty.
struct WindowRoles {
    std::string_view text;
    std::string_view heading;
    std::string_view prompt;
    std::string_view error;
    std::string_view dim;
    std::string_view selected;
    std::string_view added;
    std::string_view removed;
    std::string_view warn;
    std::string_view letters;
    std::string_view override_role;
    std::array<std::string_view, 5> effort{};
    std::string_view reset;
    uint64_t fingerprint = 0; // changes whenever a sequence changes
    bool colours_on() const { return !reset.empty(); }
    render::BoxRoles box() const;
    // The sequence of one of the theme's 25 roles by its index (0 text … 8 added, 9 removed, 15 letters,
    // 17 override, 18-22 the effort levels); the text role for an index it does not know.
    std::string_view by_index(uint8_t role) const;
};

// The roles of the app's theme (its 25 styles in the theme's role order). The views borrow it.
WindowRoles window_roles_from(const app::Theme& theme);

// What the frame tells a window about the screen.
struct WindowFrame {
    uint16_t width = 80; // the transcript width
    uint16_t rows = 24;  // the terminal's rows
    bool fullscreen = true;
};

// Free rows below the lines already in the frame, the last screen row (and in the inline mode
// one more) kept back.
uint64_t window_free_rows(const WindowFrame& frame, const render::FrameLines& lines);

// What a window reports to the frame: whether it drew, the frame line where it begins (for the
// mouse) and where the terminal cursor goes (none: the window puts none).
struct WindowDrawn {
    bool drawn = false;
    std::optional<size_t> top;
    std::optional<std::pair<size_t, uint64_t>> cursor; // frame line, column
};

// The "make the window larger" line: the message cut to the width, the cursor at its start.
WindowDrawn window_too_small(std::string_view message, uint64_t width, render::FrameLines& lines);

// A title line "╭─ first ──── second ─╮" `width` cells wide (no second part when it is empty).
void frame_push_box_pair(const WindowRoles& roles, uint64_t width, std::string_view first, std::string_view second,
                         render::FrameLines& lines);
// A body row holding one text in a role, cut with "…" and padded.
void frame_push_box_text(const WindowRoles& roles, uint64_t width, std::string_view text, std::string_view role,
                         render::FrameLines& lines);
// A rule between two corner characters, e.g. "├" … "┤" or "╰" … "╯".
void frame_push_box_border(const WindowRoles& roles, uint64_t width, std::string_view left, std::string_view right,
                           render::FrameLines& lines);

// Appends outside text (names, questions, sheet content) cut to `width` cells: terminal-unsafe
// characters are first made visible by the sanitiser. Returns the cells appended.
uint64_t push_safe_ellipsized(std::string& line, std::string_view text, uint64_t width);
// The text, or its sanitised copy when it is not terminal-safe.
std::string safe_text(std::string_view text);

} // namespace quarnel::screen
