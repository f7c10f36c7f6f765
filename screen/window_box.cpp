// screen/window_box.cpp: the shared pieces of the boxed windows.

#include "screen/window_box.h"

#include "console/width.h"
#include "render/text_fit.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Builds the lines and role set that boxed windows share, writing text, escapes and box characters
// into lines taken from the frame. A theme is first turned into a WindowRoles, whose views the
// line builders then append around their text. Width is counted in terminal cells, never bytes,
// and the escapes are left out of the count, so each builder tracks the cells it has used to place
// the right-hand border. Outside text is made safe before it is measured or cut, because
// sanitising can change how many cells it takes.
constexpr std::string_view BOX_RULE = "\u2500";

void box_push_rule(std::string& line, uint64_t cells)
{
    for (uint64_t i = 0; i < cells; ++i)
        line += BOX_RULE;
}

} // namespace

render::BoxRoles WindowRoles::box() const
{
    return render::BoxRoles{text, prompt, dim, override_role, effort, reset};
}

// The indexes are positions in the theme's style list, so the cases must stay in step with
// window_roles_from. The effort levels sit side by side: role 20 gives effort[20 - 18], the third
// level. An index without a case, such as 2, falls back to the text role.
std::string_view WindowRoles::by_index(uint8_t role) const
{
    switch (role) {
    case 1: return heading;
    case 3: return prompt;
    case 5: return error;
    case 6: return dim;
    case 7: return selected;
    case 8: return added;
    case 9: return removed;
    case 14: return warn;
    case 15: return letters;
    case 17: return override_role;
    case 18: case 19: case 20: case 21: case 22: return effort[role - 18];
    default: return text;
    }
}

// The roles are views into the theme's own strings, so the theme must outlive them and its strings
// must not change while they are in use.
WindowRoles window_roles_from(const app::Theme& theme)
{
    WindowRoles roles;
    roles.text = theme.styles[0];
    roles.heading = theme.styles[1];
    roles.prompt = theme.styles[3];
    roles.error = theme.styles[5];
    roles.dim = theme.styles[6];
    roles.selected = theme.styles[7];
    roles.added = theme.styles[8];
    roles.removed = theme.styles[9];
    roles.warn = theme.styles[14];
    roles.letters = theme.styles[15];
    roles.override_role = theme.styles[17];
    for (size_t i = 0; i < 5; ++i)
        roles.effort[i] = theme.styles[18 + i];
    roles.reset = theme.reset;
    uint64_t hash = 1469598103934665603ull; // FNV-1a over every sequence
    auto mix = [&hash](std::string_view text) {
        for (unsigned char c : text)
            hash = (hash ^ c) * 1099511628211ull;
        // Closes each sequence with a byte that UTF-8 text never contains, so that "ab" then "c"
        // and "a" then "bc" feed different bytes to the hash.
        hash = (hash ^ 0xff) * 1099511628211ull;
    };
    // Every style is hashed, also those that no role above borrows, so a change to any of them
    // gives a new fingerprint.
    for (const std::string& style : theme.styles)
        mix(style);
    mix(theme.reset);
    roles.fingerprint = hash;
    return roles;
}

uint64_t window_free_rows(const WindowFrame& frame, const render::FrameLines& lines)
{
    // Signed arithmetic, since the frame may already hold more lines than the screen has rows; the
    // negative result then becomes 0 instead of wrapping. With 24 rows and 10 lines the answer is
    // 13 in fullscreen and 12 inline.
    const int64_t free = int64_t(frame.rows) - (frame.fullscreen ? 0 : 1) - int64_t(lines.count) - 1;
    return free > 0 ? uint64_t(free) : 0;
}

WindowDrawn window_too_small(std::string_view message, uint64_t width, render::FrameLines& lines)
{
    WindowDrawn drawn;
    drawn.drawn = true;
    // Read before the line is taken, while the count is still the index of the line about to be
    // used.
    drawn.cursor = std::pair<size_t, uint64_t>{lines.count, 0};
    std::string& line = render::frame_next_line(lines);
    render::push_text_ellipsized(line, message, width);
    return drawn;
}

void frame_push_box_pair(const WindowRoles& roles, uint64_t width, std::string_view first, std::string_view second,
                         render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    // "╭ title ─────── right ╮": the title cut to the inner width, the right-hand text shown whole
    // only when at least one rule cell stays beside it.
    const uint64_t inner = width > 2 ? width - 2 : 0;
    line += roles.dim;
    line += "\u256D";
    // Each cut gets only what the earlier ones left. `used` must never pass `inner`: the
    // subtractions are unsigned and would wrap to a huge rule length.
    uint64_t used = render::push_text_ellipsized(line, " ", inner);
    line += roles.prompt;
    used += push_safe_ellipsized(line, first, inner - used);
    line += roles.dim;
    used += render::push_text_ellipsized(line, " ", inner - used);
    const std::string right = safe_text(second);
    const uint64_t right_cells = console::styled_text_width(right);
    // The 2 is the space on either side of the right-hand text. At width 40 inner is 38; a 6-cell
    // title uses 8 with its spaces, a 6-cell right text needs 8 more, and the rule fills the
    // remaining 22.
    if (!right.empty() && used + right_cells + 2 < inner) {
        box_push_rule(line, inner - used - right_cells - 2);
        line += ' ';
        line += right;
        line += ' ';
    } else {
        box_push_rule(line, inner - used);
    }
    line += "\u256E";
    line += roles.reset;
}

void frame_push_box_text(const WindowRoles& roles, uint64_t width, std::string_view text, std::string_view role,
                         render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    line += role;
    const uint64_t used = push_safe_ellipsized(line, text, render::box_inner_width(width));
    render::box_row_close(box, width, used, line);
}

void frame_push_box_border(const WindowRoles& roles, uint64_t width, std::string_view left, std::string_view right,
                           render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += left;
    if (width > 2)
        box_push_rule(line, width - 2);
    line += right;
    line += roles.reset;
}

uint64_t push_safe_ellipsized(std::string& line, std::string_view text, uint64_t width)
{
    // Text that is already safe goes straight to the cut, which spares it a copy.
    if (text::text_is_terminal_safe(text))
        return render::push_text_ellipsized(line, text, width);
    std::string safe;
    text::push_sanitized_text(text, safe);
    return render::push_text_ellipsized(line, safe, width);
}

std::string safe_text(std::string_view text)
{
    // Copies the view into a string of its own before the temporary it came from is destroyed at
    // the end of the statement.
    return std::string(text::display_safe_text(text).view());
}

} // namespace quarnel::screen
