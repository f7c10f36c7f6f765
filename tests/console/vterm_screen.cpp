/*
 * Runs bytes through libvterm and turns the resulting cells into strings that tests can compare.
 * feed does the parsing; when a line scrolls off the top meanwhile, libvterm calls back with the
 * object's address and push_line stores the line as text. rows and styled_rows read the current
 * grid afresh on each call. Scrollback and rows share one text form, while styled_rows adds a
 * description of the style wherever it changes.
 */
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
        // The cell behind one of width 2 is the right half of that character and has no text of
        // its own.
        if (c > 0 && cells[c - 1].width == 2)
            continue;
        if (marks && cell.attrs.bold)
            text += '*';
        // An erased cell holds no character; a space stands in for it so that later text keeps its
        // column.
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k)
            text::utf8_push(text, cell.chars[k]);
    }
    // Written and erased blanks at the end are dropped alike. With marks on, a bold blank still
    // leaves its '*'.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string color_text(const VTermColor& color, bool foreground)
{
    // The default test comes first because libvterm keeps "default" as a flag beside the colour's
    // kind. The results look like "d", "i77" or "r10,20,30".
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return "d";
    if (VTERM_COLOR_IS_INDEXED(&color))
        return "i" + std::to_string(color.indexed.idx);
    return "r" + std::to_string(color.rgb.red) + "," + std::to_string(color.rgb.green) + "," + std::to_string(color.rgb.blue);
}

std::string pen_text(const VTermScreenCell& cell)
{
    const bool plain = !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.italic && !cell.attrs.reverse
                       && !cell.attrs.strike && !cell.attrs.blink && VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)
                       && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    // The same string that the steps below would build for such a cell; styled_rows compares
    // against it.
    if (plain)
        return "{f:d g:d}";
    std::string pen = "{";
    if (cell.attrs.bold)
        pen += "b ";
    // Underline is a number rather than a yes or no, so single and double underlines give
    // different marks.
    if (cell.attrs.underline)
        pen += "u" + std::to_string(cell.attrs.underline) + " ";
    if (cell.attrs.italic)
        pen += "i ";
    if (cell.attrs.reverse)
        pen += "r ";
    if (cell.attrs.strike)
        pen += "s ";
    if (cell.attrs.blink)
        pen += "k ";
    pen += "f:" + color_text(cell.fg, true) + " g:" + color_text(cell.bg, false) + "}";
    return pen;
}

int on_push_line(int cols, const VTermScreenCell* cells, void* user)
{
    static_cast<VtermScreen*>(user)->push_line(cols, cells);
    return 1;
}

// libvterm keeps the pointer to this table, so the table has to outlive every screen. Entries left
// null are not called.
const VTermScreenCallbacks CALLBACKS = [] {
    VTermScreenCallbacks callbacks = {};
    callbacks.sb_pushline = on_push_line;
    return callbacks;
}();

} // namespace

VtermScreen::VtermScreen(int cols, int rows) : m_cols(cols)
{
    m_vt = vterm_new(rows, cols);
    // Set before the first input, so that multi-byte characters are decoded as UTF-8.
    vterm_set_utf8(m_vt, 1);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_set_callbacks(m_screen, &CALLBACKS, this);
    vterm_screen_reset(m_screen, 1);
}

VtermScreen::~VtermScreen()
{
    // Also frees the screen obtained from it, so m_screen needs no release of its own.
    vterm_free(m_vt);
}

void VtermScreen::feed(std::string_view bytes)
{
    vterm_input_write(m_vt, bytes.data(), bytes.size());
}

void VtermScreen::push_line(int cols, const void* cells)
{
    // Bold marks are fixed here, when the line leaves the screen, whatever `marks` a later call to
    // rows asks for.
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

std::vector<std::string> VtermScreen::styled_rows() const
{
    int rows = 0, cols = 0;
    vterm_get_size(m_vt, &rows, &cols);
    std::vector<std::string> out;
    std::vector<VTermScreenCell> cells(static_cast<size_t>(cols));
    const std::string plain_pen = "{f:d g:d}";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cells[size_t(c)]);
        // Each row starts from the default style, so its text can be read without the row above.
        std::string text, pen = plain_pen;
        size_t plain_end = 0; // where the default blanks at the end begin
        for (int c = 0; c < cols; ++c) {
            const VTermScreenCell& cell = cells[size_t(c)];
            if (c > 0 && cells[size_t(c) - 1].width == 2)
                continue;
            std::string cell_pen = pen_text(cell);
            if (cell_pen != pen) {
                text += cell_pen;
                pen = std::move(cell_pen);
            }
            if (cell.chars[0] == 0)
                text += ' ';
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k)
                text::utf8_push(text, cell.chars[k]);
            // Blanks count while they carry a style. After a bold "ab", the return to the default
            // adds "{f:d g:d}" and spaces, but plain_end stays behind the b, so the resize cuts
            // both off.
            if ((cell.chars[0] != 0 && cell.chars[0] != ' ') || pen != plain_pen)
                plain_end = text.size();
        }
        text.resize(plain_end);
        out.push_back(std::move(text));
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
