#include "tests/console/vterm_screen.h"

#include "text/utf8.h"

#include <vterm.h>

namespace quarnel::test {

namespace {

std::string cells_text(int cols, const VTermScreenCell* cells, bool marks)
{
    std::string text;
    for (int c = 0; c < cols; ++c) {
        const VTermScreenCell& cell = cells[c];
        if (c > 0 && cells[c - 1].width == 2)
            continue;
        if (marks && cell.attrs.bold)
            text += '*';
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k)
            text::utf8_push(text, cell.chars[k]);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int on_push_line(int cols, const VTermScreenCell* cells, void* user)
{
    static_cast<VtermScreen*>(user)->push_line(cols, cells);
    return 1;
}

const VTermScreenCallbacks CALLBACKS = [] {
    VTermScreenCallbacks callbacks = {};
    callbacks.sb_pushline = on_push_line;
    return callbacks;
}();

} // namespace

VtermScreen::VtermScreen(int cols, int rows) : m_cols(cols)
{
    m_vt = vterm_new(rows, cols);
    vterm_set_utf8(m_vt, 1);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_set_callbacks(m_screen, &CALLBACKS, this);
    vterm_screen_reset(m_screen, 1);
}

VtermScreen::~VtermScreen()
{
    vterm_free(m_vt);
}

void VtermScreen::feed(std::string_view bytes)
{
    vterm_input_write(m_vt, bytes.data(), bytes.size());
}

void VtermScreen::push_line(int cols, const void* cells)
{
    m_scrollback.push_back(cells_text(cols, static_cast<const VTermScreenCell*>(cells), true));
}

std::vector<std::string> VtermScreen::rows(bool marks) const
{
    int rows = 0, cols = 0;
    vterm_get_size(m_vt, &rows, &cols);
    std::vector<std::string> out;
    std::vector<VTermScreenCell> cells(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cells[size_t(c)]);
        out.push_back(cells_text(cols, cells.data(), marks));
    }
    return out;
}

int VtermScreen::cursor_row() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    return pos.row;
}

int VtermScreen::cursor_col() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    return pos.col;
}

} // namespace quarnel::test
