#include "console/fold.h"

#include "console/width.h"
#include "console/escape_bytes.h"
#include "text/utf8.h"

namespace quarnel::console {

FoldBreak fold_find_break(std::string_view line, size_t start, uint64_t width)
{
    const size_t length = line.size();
    // A byte never takes more than one cell, so a rest no longer than the width fits.
    if (start >= length || length - start <= width)
        return {length, length};
    uint64_t running = 0;
    bool candidate = false;
    size_t last_space = 0;
    size_t pos = start;
    while (pos < length) {
        const unsigned char b = static_cast<unsigned char>(line[pos]);
        if (b == ESC) {
            pos += escape_extent(line, pos, EscapeRule::Letter);
            continue;
        }
        size_t step_length = 1;
        unsigned cells = 1;
        if (b >= 0x80) {
            const text::Utf8Step step = text::utf8_decode_at(line, pos);
            step_length = step.length;
            cells = char_display_width(step.code_point);
        }
        if (running != 0 && running + cells > width) {
            if (b == ' ')
                return {pos, pos + 1};
            if (candidate)
                return {last_space, last_space + 1};
            return {pos, pos};
        }
        if (b == ' ' && running != 0) {
            last_space = pos;
            candidate = true;
        }
        running += cells;
        pos += step_length;
    }
    return {length, length};
}

void fold_collect_escapes(std::string_view line, size_t position, std::string& out)
{
    const std::string_view before = line.substr(0, std::min(position, line.size()));
    for (size_t i = before.find(ESC); i != std::string_view::npos; ) {
        const size_t extent = escape_extent(before, i, EscapeRule::Letter);
        out.append(before.substr(i, extent));
        i = before.find(ESC, i + extent);
    }
}

std::vector<std::string> fold_line_rows(std::string_view line, uint64_t width)
{
    return fold_line_rows_hanging(line, width, {}, 0);
}

std::vector<std::string> fold_line_rows_hanging(std::string_view line, uint64_t width, std::string_view hang,
                                                uint64_t hang_width)
{
    if (hang_width >= width) {
        hang = {};
        hang_width = 0;
    }
    std::vector<std::string> rows;
    const bool styled = line.find(ESC) != std::string_view::npos;
    size_t start = 0;
    for (;;) {
        const FoldBreak cut = fold_find_break(line, start, start == 0 ? width : width - hang_width);
        std::string row;
        if (start > 0)
            row.append(hang);
        if (styled && start > 0)
            fold_collect_escapes(line, start, row);
        row.append(line.substr(start, cut.end - start));
        const bool last = cut.next >= line.size();
        if (styled && !last) {
            if (text_ends_in_open_link(row))
                row += "\x1b]8;;\x1b\\";
            row += "\x1b[0m";
        }
        rows.push_back(std::move(row));
        if (last)
            return rows;
        start = cut.next;
    }
}

size_t fold_line_row_count(std::string_view line, uint64_t width)
{
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const FoldBreak cut = fold_find_break(line, start, width);
        ++count;
        if (cut.next >= line.size())
            return count;
        start = cut.next;
    }
}

} // namespace quarnel::console
