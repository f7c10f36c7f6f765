// tests/screen/live_test_support.h: what the live-row tests share: a theme with known role
// sequences (or none), a frame's lines as plain text, and a check that outside text cannot
// reach the terminal as control bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "console/width.h"
#include "render/frame_lines.h"

namespace quarnel::screen::test_support {

inline constexpr std::string_view PROMPT = "\x1b[36m";
inline constexpr std::string_view DIM = "\x1b[2m";
inline constexpr std::string_view HEADING = "\x1b[34m";
inline constexpr std::string_view ADVISOR = "\x1b[35m";
inline constexpr std::string_view WARN = "\x1b[33m";
inline constexpr std::string_view TEXT = "\x1b[37m";
inline constexpr std::string_view RESET = "\x1b[0m";

inline app::Theme colour_theme()
{
    app::Theme theme;
    theme.styles[0] = TEXT;
    theme.styles[1] = HEADING;
    theme.styles[3] = PROMPT;
    theme.styles[6] = DIM;
    theme.styles[13] = ADVISOR;
    theme.styles[14] = WARN;
    theme.reset = RESET;
    return theme;
}

// Colours off: every sequence empty, so any escape byte in a line came from the drawn text.
inline app::Theme plain_theme()
{
    app::Theme theme;
    theme.reset.clear();
    return theme;
}

// The line without its escape sequences.
inline std::string plain(std::string_view line)
{
    std::string out;
    console::StyledTextSegments segments(line);
    std::string_view run;
    while (segments.next(run))
        out += run;
    return out;
}

inline std::vector<std::string> plain_lines(const render::FrameLines& lines)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.count; ++i)
        out.push_back(plain(lines.lines[i]));
    return out;
}

// No ESC, no other C0 control and no C1 control (U+0080-U+009F) in the text.
inline bool free_of_controls(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return false;
        }
    }
    return true;
}

// A text from outside that tries an escape, a clipboard write (OSC 52) and a C1 CSI.
inline constexpr std::string_view HOSTILE = "a\x1b[2Jb\x1b]52;c;aGVsbG8=\x07" "c\xC2\x9B" "31md";

} // namespace quarnel::screen::test_support
