// tests/screen/window_test_util.h: roles and screen reading shared by the window drawing tests.
#pragma once

#include <string>
#include <vector>

#include "render/frame_lines.h"
#include "screen/window_box.h"
#include "tests/console/vterm_screen.h"

namespace quarnel::screen::test_util {

// No colours: every escape sequence in a frame then comes from the drawn text itself.
inline WindowRoles box_plain_roles() { return WindowRoles{}; }

inline WindowRoles box_colour_roles()
{
    WindowRoles roles;
    roles.text = "\x1b[37m";
    roles.heading = "\x1b[34m";
    roles.prompt = "\x1b[36m";
    roles.error = "\x1b[31m";
    roles.dim = "\x1b[2m";
    roles.selected = "\x1b[7m";
    roles.warn = "\x1b[33m";
    roles.override_role = "\x1b[93m";
    roles.effort = {"\x1b[32m", "\x1b[32m", "\x1b[33m", "\x1b[35m", "\x1b[31m"};
    roles.reset = "\x1b[0m";
    roles.fingerprint = 7;
    return roles;
}

// The frame's lines as a terminal shows them (trailing blanks dropped), with the cursor.
struct WindowShownFrame {
    std::vector<std::string> rows;
    int cursor_row = 0;
    int cursor_col = 0;
};

inline WindowShownFrame window_show(const render::FrameLines& lines, int cols, int rows,
                       std::optional<std::pair<size_t, uint64_t>> cursor = std::nullopt)
{
    quarnel::test::VtermScreen screen(cols, rows);
    std::string bytes;
    for (size_t i = 0; i < lines.count; ++i) {
        if (i > 0)
            bytes += "\r\n";
        bytes += lines.lines[i];
    }
    if (cursor)
        bytes += "\x1b[" + std::to_string(cursor->first + 1) + ";" + std::to_string(cursor->second + 1) + "H";
    screen.feed(bytes);
    WindowShownFrame shown;
    shown.rows = screen.rows(false);
    shown.rows.resize(lines.count);
    shown.cursor_row = screen.cursor_row();
    shown.cursor_col = screen.cursor_col();
    return shown;
}

// A box row as the terminal shows it: "│ " + text padded to the inner width + " │".
inline std::string window_box_row(const std::string& text, size_t inner)
{
    std::string row = "\u2502 " + text;
    size_t cells = 0;
    for (unsigned char c : text)
        cells += (c & 0xC0) != 0x80;
    row.append(inner > cells ? inner - cells : 0, ' ');
    return row + " \u2502";
}

inline std::string window_repeat(std::string_view piece, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Escape-free: no ESC, no C1 CSI or OSC byte pair, no BEL.
inline bool window_free_of_controls(const std::string& line)
{
    return line.find('\x1b') == std::string::npos && line.find("\xc2\x9b") == std::string::npos
           && line.find("\xc2\x9d") == std::string::npos && line.find('\x07') == std::string::npos;
}

inline bool window_all_free_of_controls(const render::FrameLines& lines)
{
    for (size_t i = 0; i < lines.count; ++i)
        if (!window_free_of_controls(lines.lines[i]))
            return false;
    return true;
}

// Outside text carrying an escape, an OSC 52 clipboard write and a C1 CSI.
inline const std::string WINDOW_HOSTILE = "ok\x1b[31mred\x1b]52;c;aGk=\x07\xc2\x9b" "2Jend";

} // namespace quarnel::screen::test_util
