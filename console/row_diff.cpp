#include "console/row_diff.h"

#include "console/escape_bytes.h"
#include "console/width.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::console {

namespace {

// The reset at a change's end: a missing parameter is 0, one byte shorter than ESC[0m.
constexpr std::string_view CELL_STYLE_RESET = "\x1b[m";

bool is_sgr(std::string_view seq)
{
    if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'm')
        return false;
    return std::ranges::all_of(seq.substr(2, seq.size() - 3), [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// The SGR state after `seq`, kept as the sequences that build it from the default: a reset
// starts it again (a reset with more parameters is its own whole state).
void sgr_apply(std::string& state, std::string_view seq)
{
    const std::string_view params = seq.substr(2, seq.size() - 3);
    if (params.empty() || params == "0" || params == "00")
        state.clear();
    else if (params.starts_with("0;"))
        state.assign(seq);
    else
        state.append(seq);
}

// An OSC 8 sequence, terminated; `open` tells whether it names a target.
bool is_link(std::string_view seq, bool& open)
{
    if (!seq.starts_with("\x1b]8;"))
        return false;
    size_t end;
    if (seq.ends_with("\x1b\\"))
        end = seq.size() - 2;
    else if (seq.ends_with("\x07"))
        end = seq.size() - 1;
    else
        return false;
    const size_t params_end = seq.find(';', 4);
    if (params_end == std::string_view::npos || params_end >= end)
        return false;
    open = params_end + 1 < end;
    return true;
}

uint32_t intern(std::vector<std::string>& list, std::string_view value)
{
    if (list.back() != value)
        list.emplace_back(value);
    return uint32_t(list.size() - 1);
}

bool blank_cell(const RowCells& row, const RowCell& cell, std::string_view line)
{
    return !cell.right_half && row.styles[cell.style].empty() && cell.link == 0
           && line.substr(cell.glyph_at, cell.glyph_length) == " ";
}

struct Side {
    const RowCells& row;
    std::string_view line;
    bool right_half(size_t i) const { return i < row.cells.size() && row.cells[i].right_half; }
};

bool cells_equal(const Side& a, const Side& b, size_t i)
{
    const bool in_a = i < a.row.cells.size(), in_b = i < b.row.cells.size();
    if (!in_a && !in_b)
        return true;
    if (!in_a)
        return blank_cell(b.row, b.row.cells[i], b.line);
    if (!in_b)
        return blank_cell(a.row, a.row.cells[i], a.line);
    const RowCell &x = a.row.cells[i], &y = b.row.cells[i];
    return x.right_half == y.right_half && a.line.substr(x.glyph_at, x.glyph_length) == b.line.substr(y.glyph_at, y.glyph_length)
           && a.row.styles[x.style] == b.row.styles[y.style] && a.row.links[x.link] == b.row.links[y.link];
}

// Terminals keep a bounded number of parameters per sequence (16 in the smallest parsers).
constexpr size_t SGR_JOINED_PARAMS = 16;

// Whether the parameters end where the next sequence's could follow them unchanged: not inside an
// extended colour (38, 48 or 58 waiting for its 5;n or 2;r;g;b), which would take them as its own.
bool sgr_params_closed(std::string_view params, size_t& count)
{
    size_t waiting = 0; // parameters an extended colour still needs
    count = 0;
    bool at_colour = false, odd = false;
    for (size_t start = 0; start <= params.size();) {
        size_t end = params.find(';', start);
        if (end == std::string_view::npos)
            end = params.size();
        const std::string_view p = params.substr(start, end - start);
        count += 1 + size_t(std::ranges::count(p, ':'));
        if (at_colour) {
            at_colour = false;
            if (p == "5")
                waiting = 1;
            else if (p == "2")
                waiting = 3;
            else
                odd = true;
        } else if (waiting > 0) {
            --waiting;
        } else if (p == "38" || p == "48" || p == "58") {
            at_colour = true;
        }
        start = end + 1;
    }
    return !odd && !at_colour && waiting == 0;
}

// Appends SGR sequences (`seqs` holds nothing else), after a reset when `reset_first`, joined
// into as few sequences as set the same state: their parameters are read in the same order.
void sgr_append_joined(std::string& bytes, std::string_view seqs, bool reset_first)
{
    size_t open_count = 0; // parameters of the sequence being written; 0 when none is open
    auto add = [&](std::string_view params) {
        size_t count = 0;
        const bool closed = sgr_params_closed(params, count);
        if (open_count > 0 && open_count + count <= SGR_JOINED_PARAMS) {
            bytes += ';';
            open_count += count;
        } else {
            if (open_count > 0)
                bytes += 'm';
            bytes += "\x1b[";
            open_count = count;
        }
        bytes += params;
        if (!closed) {
            bytes += 'm';
            open_count = 0;
        }
    };
    if (reset_first && seqs.empty()) {
        bytes += CELL_STYLE_RESET;
        return;
    }
    if (reset_first)
        add("0");
    for (size_t i = 0; i < seqs.size();) {
        const size_t end = seqs.find('m', i);
        if (end == std::string_view::npos)
            break;
        add(seqs.substr(i + 2, end - i - 2));
        i = end + 1;
    }
    if (open_count > 0)
        bytes += 'm';
}

} // namespace

bool row_cells_read(std::string_view line, RowCells& out)
{
    out.cells.clear();
    out.styles.assign(1, std::string());
    out.links.assign(1, std::string());
    std::string state;
    std::string_view link;
    size_t lead = 0; // the last cell holding a character
    size_t i = 0;
    while (i < line.size()) {
        const unsigned char b = byte_at(line, i);
        if (b == ESC) {
            const size_t n = escape_extent(line, i, EscapeRule::Letter);
            const std::string_view seq = line.substr(i, n);
            bool open = false;
            if (is_sgr(seq))
                sgr_apply(state, seq);
            else if (is_link(seq, open))
                link = open ? seq : std::string_view();
            else
                return false;
            i += n;
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(line, i);
        if (!step.valid || step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point < 0xA0))
            return false;
        const unsigned cells = char_display_width(step.code_point);
        if (cells == 0) {
            // A mark joins the character before it, when nothing came between them.
            if (out.cells.empty() || out.cells[lead].glyph_at + out.cells[lead].glyph_length != i)
                return false;
            out.cells[lead].glyph_length += uint32_t(step.length);
            i += step.length;
            continue;
        }
        RowCell cell;
        cell.glyph_at = uint32_t(i);
        cell.glyph_length = uint32_t(step.length);
        cell.style = intern(out.styles, state);
        cell.link = link.empty() ? 0 : intern(out.links, link);
        lead = out.cells.size();
        out.cells.push_back(cell);
        if (cells == 2) {
            cell.glyph_length = 0;
            cell.right_half = true;
            out.cells.push_back(cell);
        }
        i += step.length;
    }
    return true;
}

std::optional<RowChange> row_diff(std::string_view shown, std::string_view wanted, RowDiffScratch& scratch,
                                  std::string& bytes, std::string* pen)
{
    if (!row_cells_read(shown, scratch.shown) || !row_cells_read(wanted, scratch.wanted))
        return std::nullopt;
    const Side old_side{scratch.shown, shown}, new_side{scratch.wanted, wanted};
    const size_t count = std::max(scratch.shown.cells.size(), scratch.wanted.cells.size());
    size_t first = 0;
    while (first < count && cells_equal(old_side, new_side, first))
        ++first;
    if (first == count)
        return RowChange{.same = true};
    size_t last = count - 1;
    while (last > first && cells_equal(old_side, new_side, last))
        --last;
    // Never start or stop inside a wide character of either line: a terminal blanks the whole
    // character when half of it is overwritten.
    while (first > 0 && (old_side.right_half(first) || new_side.right_half(first)))
        --first;
    while (old_side.right_half(last + 1) || new_side.right_half(last + 1))
        ++last;

    const RowCells& row = scratch.wanted;
    const size_t write_end = std::min(last + 1, row.cells.size());
    std::string_view style, open_link;
    if (pen != nullptr)
        style = *pen;
    for (size_t i = first; i < write_end; ++i) {
        const RowCell& cell = row.cells[i];
        if (cell.right_half)
            continue;
        const std::string& want_style = row.styles[cell.style];
        if (want_style != style) {
            if (want_style.starts_with(style))
                sgr_append_joined(bytes, std::string_view(want_style).substr(style.size()), false);
            else
                sgr_append_joined(bytes, want_style, true);
            style = want_style;
        }
        const std::string& want_link = row.links[cell.link];
        if (want_link != open_link) {
            bytes += want_link.empty() ? OSC8_CLOSE : std::string_view(want_link);
            open_link = want_link;
        }
        bytes += wanted.substr(cell.glyph_at, cell.glyph_length);
    }
    if (!open_link.empty())
        bytes += OSC8_CLOSE;
    // The shown line went on past the wanted one: erase the rest (in the default style).
    const bool erase = last >= row.cells.size();
    if (!style.empty() && (pen == nullptr || erase)) {
        bytes += CELL_STYLE_RESET;
        style = {};
    }
    if (erase)
        bytes += "\x1b[K";
    if (pen != nullptr && *pen != style)
        pen->assign(style);
    return RowChange{.same = false, .column = first, .end_column = std::max(first, write_end)};
}

} // namespace quarnel::console
