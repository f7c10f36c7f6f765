#include "console/fold.h"

#include "console/width.h"
#include "console/escape_bytes.h"
#include "text/utf8.h"

#include <algorithm>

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

namespace {

// The escape sequences in force at a point of a line, read from the line's start: every
// sequence in order, less those a later one wholly overrides (the styles before a whole reset,
// a link sequence before the next one). Replaying them sets the same styles and link as
// replaying every sequence, and a continuation row of a long styled line stays short instead of
// carrying every sequence the line held before it.
class EscapesInForce {
public:
    explicit EscapesInForce(std::string_view line) : m_line(line) {}

    // Appends the sequences in force before `position`; positions never go back between calls.
    void append_before(size_t position, std::string& out)
    {
        // Only the bytes before the position are searched: a row must not cost the rest of the line.
        const std::string_view before = m_line.substr(0, std::min(position, m_line.size()));
        size_t i = before.find(ESC, m_read);
        while (i != std::string_view::npos) {
            const size_t extent = escape_extent(m_line, i, EscapeRule::Letter);
            if (i + extent > before.size())
                break;
            keep(m_line.substr(i, extent));
            i = before.find(ESC, i + extent);
        }
        m_read = i == std::string_view::npos ? before.size() : i;
        for (const Kept& kept : m_kept)
            out.append(kept.sequence);
        // A sequence that the position cuts: its bytes before the position, as they stand.
        for (size_t i = before.find(ESC, m_read); i != std::string_view::npos;) {
            const size_t extent = escape_extent(before, i, EscapeRule::Letter);
            out.append(before.substr(i, extent));
            i = before.find(ESC, i + extent);
        }
    }

private:
    enum class Kind : uint8_t { Reset, Style, Link, Other };
    struct Kept {
        std::string_view sequence;
        Kind kind;
    };

    static Kind kind_of(std::string_view sequence)
    {
        if (sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'm')
            return sequence.substr(2, sequence.size() - 3).find_first_not_of("0;") == std::string_view::npos
                       ? Kind::Reset
                       : Kind::Style;
        return sequence.starts_with("\x1b]8;") ? Kind::Link : Kind::Other;
    }

    void keep(std::string_view sequence)
    {
        const Kind kind = kind_of(sequence);
        if (kind == Kind::Reset)
            std::erase_if(m_kept, [](const Kept& kept) { return kept.kind == Kind::Reset || kept.kind == Kind::Style; });
        else if (kind == Kind::Link)
            std::erase_if(m_kept, [](const Kept& kept) { return kept.kind == Kind::Link; });
        m_kept.push_back({sequence, kind});
    }

    std::string_view m_line;
    size_t m_read = 0;
    std::vector<Kept> m_kept;
};

} // namespace

void fold_collect_escapes(std::string_view line, size_t position, std::string& out)
{
    EscapesInForce(line).append_before(position, out);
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
    EscapesInForce in_force(line);
    size_t start = 0;
    for (;;) {
        const FoldBreak cut = fold_find_break(line, start, start == 0 ? width : width - hang_width);
        std::string row;
        if (start > 0)
            row.append(hang);
        if (styled && start > 0)
            in_force.append_before(start, row);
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
