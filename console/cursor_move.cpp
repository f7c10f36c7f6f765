#include "console/cursor_move.h"

#include <charconv>
#include <string_view>

namespace quarnel::console {

namespace {

// One candidate move, built on the stack; the shortest is appended.
struct Move {
    char bytes[64];
    size_t size = 0;

    void add(std::string_view s)
    {
        for (char c : s)
            bytes[size++] = c;
    }
    void number(uint64_t n) { size = size_t(std::to_chars(bytes + size, bytes + sizeof bytes, n).ptr - bytes); }
    // ESC [ n letter; the parameter is left out when it is 1, the default of these letters.
    void csi(uint64_t n, char letter)
    {
        add("\x1b[");
        if (n != 1)
            number(n);
        bytes[size++] = letter;
    }
    std::string_view view() const { return {bytes, size}; }
};

// Column `to` from anywhere in the row: a carriage return, with a move right after it, or the
// absolute column.
Move column_absolute(uint64_t to)
{
    Move cr;
    cr.add("\r");
    if (to == 0)
        return cr;
    cr.csi(to, 'C');
    Move cha;
    cha.csi(to + 1, 'G');
    return cha.size < cr.size ? cha : cr;
}

Move column_move(std::optional<uint64_t> from, uint64_t to)
{
    Move best = column_absolute(to);
    if (!from)
        return best;
    Move rel;
    if (*from == to)
        return rel;
    if (to + 1 == *from)
        rel.add("\b");
    else if (to < *from)
        rel.csi(*from - to, 'D');
    else
        rel.csi(to - *from, 'C');
    return rel.size < best.size ? rel : best;
}

Move cursor_position(CursorSpot to)
{
    Move cup;
    cup.add("\x1b[");
    if (to.row != 0 || to.col != 0)
        cup.number(to.row + 1);
    if (to.col != 0) {
        cup.add(";");
        cup.number(to.col + 1);
    }
    cup.add("H");
    return cup;
}

} // namespace

void column_move_append(std::string& out, std::optional<uint64_t> from, uint64_t to)
{
    out += column_move(from, to).view();
}

void cursor_move_append(std::string& out, std::optional<CursorSpot> from, CursorSpot to, uint64_t columns)
{
    const Move absolute = cursor_position(to);
    if (!from || from->col >= columns) {
        out += absolute.view();
        return;
    }
    Move rel;
    if (to.row < from->row)
        rel.csi(from->row - to.row, 'A');
    else if (to.row > from->row)
        rel.csi(to.row - from->row, 'B');
    // Moves up and down keep the column.
    rel.add(column_move(from->col, to.col).view());
    out += rel.size < absolute.size ? rel.view() : absolute.view();
}

} // namespace quarnel::console
