// screen/wizard_rows.cpp: the wizard's rows and the table rows.
#include "screen/wizard_rows.h"

#include <algorithm>

#include "render/box_rows.h"

namespace quarnel::screen {

namespace {

// Builds single box rows by hand: a border, content cut to the inner width, padding, and the
// closing border. Each row keeps a running count of the cells its content took, which sets both
// the room left for the next piece and the padding that puts the right border in its column.
// Escapes are appended directly and never counted. The wizard rows append to a line the caller
// supplies, while the table row takes the next line of the frame itself.
void pad_to(std::string& line, uint64_t used, uint64_t inner)
{
    if (used < inner)
        line.append(inner - used, ' ');
}

void row_open(const WindowRoles& roles, std::string& line)
{
    line += roles.dim;
    line += "\u2502 ";
    line += roles.reset;
}

} // namespace

void wizard_row_close(const WindowRoles& roles, std::string& line)
{
    // Ends the content's role first, so that nothing of it carries over into the dim border.
    line += roles.reset;
    line += roles.dim;
    line += " \u2502";
    line += roles.reset;
}

void wizard_choice_row(const WindowRoles& roles, uint64_t width, bool selected, std::string_view label,
                       std::string_view value, std::string_view hint, std::string& line)
{
    const uint64_t inner = render::box_inner_width(width);
    uint64_t used = 0;
    // Clamped at 0, so a full row hands later pieces no room instead of a wrapped, huge width.
    auto left = [&] { return inner - std::min(used, inner); };
    row_open(roles, line);
    if (selected)
        line += roles.selected;
    used += push_safe_ellipsized(line, selected ? "\u203a " : "  ", left());
    // Without a label its separating space is dropped too, and the value starts right after the
    // marker.
    if (!label.empty()) {
        used += push_safe_ellipsized(line, label, left());
        used += push_safe_ellipsized(line, " ", left());
    }
    used += push_safe_ellipsized(line, value, left());
    // Guarantees the hint two cells after its two-space gap: with inner 40, a row that used 36
    // shows it and one that used 37 does not.
    if (!hint.empty() && used + 3 < inner) {
        used += push_safe_ellipsized(line, "  ", left());
        // A selected row skips the dim role, which would otherwise end the selected look before
        // the hint and padding.
        if (!selected)
            line += roles.dim;
        used += push_safe_ellipsized(line, hint, left());
    }
    pad_to(line, used, inner);
    wizard_row_close(roles, line);
}

void wizard_text_row(const WindowRoles& roles, uint64_t width, std::string_view text, uint8_t role,
                     std::string& line)
{
    const uint64_t inner = render::box_inner_width(width);
    row_open(roles, line);
    line += roles.by_index(role);
    // The indent is as wide as the marker of a choice row, so both kinds of row start their text
    // in the same column.
    uint64_t used = push_safe_ellipsized(line, "  ", inner);
    used += push_safe_ellipsized(line, text, inner - std::min(used, inner));
    pad_to(line, used, inner);
    wizard_row_close(roles, line);
}

void box_table_row(const BoxTableStyles& styles, uint64_t width, bool highlighted, std::span<const BoxTableCell> cells,
                   render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const uint64_t inner = render::box_inner_width(width);
    line += styles.dim;
    line += "\u2502 ";
    if (highlighted)
        line += styles.selected;
    uint64_t used = 0;
    for (const BoxTableCell& cell : cells) {
        line += cell.style;
        // A cell takes at most its own limit or what is left of the row, whichever is smaller.
        // Short cells are not padded here, so columns line up only if the cell texts bring their
        // own spaces.
        used += push_safe_ellipsized(line, cell.text, std::min(cell.max_width, inner - std::min(used, inner)));
    }
    line += styles.dim;
    pad_to(line, used, inner);
    line += " \u2502";
    line += styles.reset;
}

} // namespace quarnel::screen
