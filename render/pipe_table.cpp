// render/pipe_table.cpp: splitting, measuring, shrinking and drawing a pipe table.

#include "render/pipe_table.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "console/fold.h"
#include "console/width.h"
#include "render/inline_spans.h"
#include "text/white_space.h"

namespace quarnel::render {
namespace {

constexpr char ESC = '\x1b';
// Below this a shrunk column is too narrow to read: the table becomes records.
constexpr uint64_t NARROWEST_SHRUNK = 7;

// Reads ":--" and "---" as left, "--:" as right and ":-:" as centre. One cell of another form
// rejects the whole row, which is how table_render tells a table from other text containing pipes.
std::optional<std::vector<TableAlign>> separator_aligns(std::string_view row)
{
    std::vector<TableAlign> aligns;
    for (std::string_view cell : table_split_row(row)) {
        cell = text::trim_unicode_white_space(cell);
        if (cell.empty())
            return std::nullopt;
        // Both ends are read before the colons are stripped, because a cell of colons alone must
        // still fail the test for dashes below.
        const bool starts = cell.front() == ':';
        const bool ends = cell.back() == ':';
        while (!cell.empty() && cell.front() == ':')
            cell.remove_prefix(1);
        while (!cell.empty() && cell.back() == ':')
            cell.remove_suffix(1);
        if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos)
            return std::nullopt;
        if (starts)
            aligns.push_back(ends ? TableAlign::Center : TableAlign::Left);
        else
            aligns.push_back(ends ? TableAlign::Right : TableAlign::Left);
    }
    return aligns;
}

// A header cell made bold as a whole: bold again after every inner reset.
std::string bold_cell(std::string_view rendered, const StyleRoles& roles)
{
    if (!roles.colours_on())
        return std::string(rendered);
    // Each reset inside the cell would also end the bold, so bold is opened again after it unless
    // the cell ends there. With B for bold and R for reset, "aRb" becomes "BaRBbR". The loop
    // relies on a non-empty reset whenever colours are on, since an empty one would match without
    // moving `pos`.
    std::string out(roles.bold());
    size_t pos = 0;
    for (size_t at = rendered.find(roles.reset); at != std::string_view::npos; at = rendered.find(roles.reset, pos)) {
        out.append(rendered.substr(pos, at - pos + roles.reset.size()));
        pos = at + roles.reset.size();
        if (pos < rendered.size())
            out += roles.bold();
    }
    out.append(rendered.substr(pos));
    if (!out.ends_with(roles.reset))
        out += roles.reset;
    return out;
}

// Returns exactly `columns` cells, so the drawing code can index without checks: surplus cells in
// the row are dropped and absent ones stay empty.
std::vector<std::string> render_row(std::string_view row, size_t columns, const StyleRoles& roles, bool header)
{
    const std::vector<std::string_view> cells = table_split_row(row);
    std::vector<std::string> rendered(columns);
    for (size_t i = 0; i < columns && i < cells.size(); ++i) {
        std::string cell;
        markdown_render_inline(text::trim_unicode_white_space(cells[i]), roles, cell);
        rendered[i] = header ? bold_cell(cell, roles) : std::move(cell);
    }
    if (header && roles.colours_on())
        for (size_t i = cells.size(); i < columns; ++i)
            rendered[i] = bold_cell("", roles);
    return rendered;
}

// Whether anything but spaces and escape sequences is left from `pos`.
bool has_visible(std::string_view text, size_t pos)
{
    // Lets table_wrap_cell stop when only styling and blanks remain, which would otherwise make an
    // empty last line.
    while (pos < text.size()) {
        if (text[pos] == ESC)
            pos += console::escape_extent(text, pos, console::EscapeRule::Letter);
        else if (text[pos] == ' ')
            ++pos;
        else
            return true;
    }
    return false;
}

void push_spaces(std::string& out, uint64_t count) { out.append(count, ' '); }

// `natural` holds the widest cell of each column and `widths` what the column was given.
// table_render compares the two to find shrunk columns.
struct Layout {
    std::vector<uint64_t> natural;
    std::vector<uint64_t> widths;
};

Layout column_widths(const std::vector<std::vector<std::string>>& cells, size_t columns, uint64_t width)
{
    Layout layout;
    layout.natural.assign(columns, 0);
    for (const std::vector<std::string>& row : cells)
        for (size_t i = 0; i < columns; ++i)
            layout.natural[i] = std::max(layout.natural[i], console::styled_text_width(row[i]));
    layout.widths = layout.natural;
    // Each column costs a border and two spaces, and one border closes the row: 3 * columns + 1.
    const uint64_t frame = 3 * uint64_t(columns) + 1;
    const uint64_t budget = width > frame ? width - frame : 0;
    if (std::accumulate(layout.natural.begin(), layout.natural.end(), uint64_t(0)) <= budget)
        return layout;
    // Narrow columns choose first, and what they leave unused goes to the wider ones. For natural
    // widths 4, 10 and 30 in a width of 40, the budget is 30: the first takes 4 of its share of
    // 10, the second 10 of 13, and the third the remaining 16.
    std::vector<size_t> order(columns);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return layout.natural[a] < layout.natural[b]; });
    uint64_t remaining = budget;
    for (size_t k = 0; k < columns; ++k) {
        uint64_t share = remaining / (columns - k);
        // A share below 4 becomes 3, so the widths may add up to more than the budget.
        // table_render checks the total afterwards.
        if (share < 4)
            share = 3;
        const size_t column = order[k];
        layout.widths[column] = std::min(share, layout.natural[column]);
        // Held at 0 because the minimum share can exceed what is left and the type is unsigned.
        remaining = remaining > layout.widths[column] ? remaining - layout.widths[column] : 0;
    }
    return layout;
}

void grid_draw(const std::vector<std::vector<std::string>>& cells, const std::vector<TableAlign>& aligns,
               const std::vector<uint64_t>& widths, const StyleRoles& roles, std::vector<std::string>& out)
{
    const size_t columns = widths.size();
    // All cells are wrapped before anything is drawn, because the rules between body rows depend
    // on whether a cell anywhere takes more than one line.
    std::vector<std::vector<std::vector<std::string>>> wrapped(cells.size());
    bool multi_line = false;
    for (size_t r = 0; r < cells.size(); ++r) {
        wrapped[r].resize(columns);
        for (size_t c = 0; c < columns; ++c) {
            wrapped[r][c] = table_wrap_cell(cells[r][c], widths[c], widths[c], roles.reset);
            multi_line = multi_line || wrapped[r][c].size() > 1;
        }
    }
    out.push_back(table_border_line(widths, "\u256D", "\u252C", "\u256E", roles.dim, roles.reset));
    for (size_t r = 0; r < wrapped.size(); ++r) {
        // The header always gets a rule when a row follows it; body rows are separated only when
        // some cell wraps, since their lines would otherwise run together.
        if (r == 1 || (r > 1 && multi_line))
            out.push_back(table_border_line(widths, "\u251C", "\u253C", "\u2524", roles.dim, roles.reset));
        size_t height = 1;
        for (const std::vector<std::string>& cell : wrapped[r])
            height = std::max(height, cell.size());
        for (size_t line_index = 0; line_index < height; ++line_index) {
            std::string line;
            for (size_t c = 0; c < columns; ++c) {
                line += roles.dim;
                line += "\u2502 ";
                line += roles.reset;
                const std::string_view piece =
                    line_index < wrapped[r][c].size() ? std::string_view(wrapped[r][c][line_index]) : std::string_view();
                // Measured in screen columns without the escapes, as the byte length would
                // misalign styled or non-ASCII text.
                const uint64_t used = console::styled_text_width(piece);
                // A piece wider than its column, such as a wide character in a very narrow one,
                // gets no padding instead of wrapping below zero.
                const uint64_t fill = widths[c] > used ? widths[c] - used : 0;
                const TableAlign align = c < aligns.size() ? aligns[c] : TableAlign::Left;
                // Centring puts the odd space on the right: a fill of 5 gives 2 before and 3
                // after.
                const uint64_t before = align == TableAlign::Right ? fill : align == TableAlign::Center ? fill / 2 : 0;
                push_spaces(line, before);
                line += piece;
                push_spaces(line, fill - before);
                line += ' ';
            }
            line += roles.dim;
            line += "\u2502";
            line += roles.reset;
            out.push_back(std::move(line));
        }
    }
    out.push_back(table_border_line(widths, "\u2570", "\u2534", "\u256F", roles.dim, roles.reset));
}

// Draws each body row as "label: value" lines, with the header cells as labels. With no body rows,
// the header cells are printed as values without labels.
void records_draw(const std::vector<std::vector<std::string>>& cells, size_t columns, uint64_t width,
                  const StyleRoles& roles, std::vector<std::string>& out)
{
    const uint64_t shown_width = width == 0 ? 1 : width;
    // Below a width of 5 the indent of continuation lines is given up so that some room for text
    // remains.
    const uint64_t indent = width >= 5 ? 2 : 0;
    const bool header_only = cells.size() == 1;
    const std::vector<std::string> no_labels(columns);
    const std::vector<std::string>& labels = header_only ? no_labels : cells[0];
    for (size_t r = header_only ? 0 : 1; r < cells.size(); ++r) {
        // A rule goes between records, so not before the first one, which is row 1.
        if (r > 1) {
            std::string rule(roles.dim);
            for (uint64_t i = 0; i < shown_width; ++i)
                rule += "\u2500";
            rule += roles.reset;
            out.push_back(std::move(rule));
        }
        for (size_t c = 0; c < columns; ++c) {
            const std::string& label = labels[c];
            const std::string& value = cells[r][c];
            const bool has_label = console::styled_text_width(label) > 0;
            const bool has_value = console::styled_text_width(value) > 0;
            // Emptiness is judged by visible width, because an empty header cell may still hold
            // bold and reset escapes.
            if (!has_label && !has_value)
                continue;
            std::string entry;
            if (has_label) {
                entry += label;
                entry += has_value ? ": " : ":";
            }
            if (has_value)
                entry += value;
            const uint64_t later = shown_width > indent ? shown_width - indent : 0;
            // Later lines are wrapped narrower by the indent that is inserted below, so they too
            // keep within the width.
            std::vector<std::string> lines = table_wrap_cell(entry, shown_width, later, roles.reset);
            for (size_t i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    lines[i].insert(0, indent, ' ');
                out.push_back(std::move(lines[i]));
            }
        }
    }
}

} // namespace

// The returned views point into the row's own text, which must outlive them. The result has at
// least one cell, even for an empty row.
std::vector<std::string_view> table_split_row(std::string_view row)
{
    row = text::trim_unicode_white_space(row);
    // Removes one outer pipe on each side, so "|a||" still gives two cells, "a" and an empty one.
    if (row.starts_with('|'))
        row.remove_prefix(1);
    if (row.ends_with('|'))
        row.remove_suffix(1);
    std::vector<std::string_view> cells;
    if (row.empty()) {
        cells.emplace_back();
        return cells;
    }
    bool escaped = false;
    bool in_code = false;
    size_t start = 0;
    for (size_t pos = 0; pos < row.size(); ++pos) {
        const char c = row[pos];
        // A pipe after a backslash or between backticks does not split: "a|`b|c`|d" gives "a",
        // "`b|c`" and "d". The backslash itself stays in the cell's text.
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '`') {
            in_code = !in_code;
        } else if (c == '|' && !in_code) {
            cells.push_back(row.substr(start, pos - start));
            start = pos + 1;
        }
    }
    cells.push_back(row.substr(start));
    return cells;
}

// Makes each line stand alone: styles still open at a break are closed at its end and opened again
// on the next line. Otherwise a cell's colour would leak into the borders and neighbouring cells,
// which are drawn between its lines.
std::vector<std::string> table_wrap_cell(std::string_view styled, uint64_t first_width, uint64_t later_width,
                                         std::string_view reset)
{
    std::vector<std::string> lines;
    // An empty cell still yields one empty line.
    if (styled.empty()) {
        lines.emplace_back();
        return lines;
    }
    size_t pos = 0;
    // The styles in force: the escapes since the last reset before the piece. The resets are
    // looked for once each as the pieces go on, not in the whole text before every piece.
    size_t since = 0;
    size_t next_reset = reset.empty() ? std::string_view::npos : styled.find(reset);
    for (;;) {
        // A width of 0 is raised to 1 so that the break search has room for a character.
        uint64_t width = lines.empty() ? first_width : later_width;
        if (width == 0)
            width = 1;
        const console::FoldBreak cut = console::fold_find_break(styled, pos, width);
        std::string line;
        // Moves past the resets that end at or before this piece. Only escapes after the last of
        // them are still in force, and `since` therefore does not pass `pos`.
        while (next_reset != std::string_view::npos && next_reset + reset.size() <= pos) {
            since = next_reset + reset.size();
            next_reset = styled.find(reset, next_reset + 1);
        }
        console::fold_collect_escapes(styled.substr(since), pos - since, line);
        line.append(styled.substr(pos, cut.end - pos));
        if (line.find(ESC) != std::string::npos && !line.ends_with(reset))
            line += reset;
        lines.push_back(std::move(line));
        if (cut.next >= styled.size() || !has_visible(styled, cut.next))
            break;
        pos = cut.next;
        // Spaces at the break are dropped so that continuation lines start flush.
        while (pos < styled.size() && styled[pos] == ' ')
            ++pos;
    }
    return lines;
}

std::string table_border_line(std::span<const uint64_t> widths, std::string_view left, std::string_view junction,
                              std::string_view right, std::string_view dim, std::string_view reset)
{
    std::string line(dim);
    line += left;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (c > 0)
            line += junction;
        // The extra 2 covers the spaces around the cell, which keeps the borders in line with
        // grid_draw: widths 3 and 5 give 5 and 7 dashes, 15 columns with the corners and the
        // junction.
        for (uint64_t i = 0; i < widths[c] + 2; ++i)
            line += "\u2500";
    }
    line += right;
    line += reset;
    return line;
}

// Returns false with `out` untouched when the second row is no separator, so the caller can treat
// the rows as something else.
bool table_render(std::span<const std::string> rows, const StyleRoles& roles, uint64_t width,
                  std::vector<std::string>& out)
{
    if (rows.size() < 2)
        return false;
    const std::optional<std::vector<TableAlign>> aligns = separator_aligns(rows[1]);
    if (!aligns)
        return false;
    // The header and the separator fix the column count; body rows do not widen the table.
    const size_t columns = std::max(table_split_row(rows[0]).size(), aligns->size());
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size() - 1);
    // The separator row is not stored, so index 0 is the header and index 1 the first body row,
    // which both drawing functions count on.
    cells.push_back(render_row(rows[0], columns, roles, true));
    for (size_t r = 2; r < rows.size(); ++r)
        cells.push_back(render_row(rows[r], columns, roles, false));

    const Layout layout = column_widths(cells, columns, width);
    const uint64_t shown_width = width == 0 ? 1 : width;
    const uint64_t total = std::accumulate(layout.widths.begin(), layout.widths.end(), uint64_t(0)) + 3 * columns + 1;
    bool too_narrow = false;
    // Only a shrunk column can be too narrow: one that needs just 3 keeps the grid, while one cut
    // from 20 to 7 turns the table into records.
    for (size_t c = 0; c < columns; ++c)
        too_narrow = too_narrow || (layout.widths[c] < layout.natural[c] && layout.widths[c] <= NARROWEST_SHRUNK);
    // The total can exceed the width despite the shrinking, because of the minimum share of 3 per
    // column and the frame.
    if (total <= shown_width && !too_narrow)
        grid_draw(cells, *aligns, layout.widths, roles, out);
    else
        records_draw(cells, columns, width, roles, out);
    return true;
}

} // namespace quarnel::render
