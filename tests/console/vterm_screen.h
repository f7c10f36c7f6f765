// tests/console/vterm_screen.h: a real terminal screen model (libvterm) that the writers' bytes
// are fed into, read back as text rows with their bold cells marked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace quarnel::test {

class VtermScreen {
public:
    VtermScreen(int cols, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    // Each row's text (UTF-8, trailing blanks dropped); bold cells are preceded by '*' when
    // `marks` is set.
    std::vector<std::string> rows(bool marks = true) const;
    // Each row with every cell's look: a mark such as "{b u i r s f:i77 g:i235}" wherever the
    // attributes or colours change, blank cells kept while they carry a colour.
    std::vector<std::string> styled_rows() const;
    // Rows that scrolled off the top, oldest first, in the same form.
    const std::vector<std::string>& scrollback() const { return m_scrollback; }
    int cursor_row() const;
    int cursor_col() const;

    // Called by libvterm.
    void push_line(int cols, const void* cells);

private:
    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_cols = 0;
    std::vector<std::string> m_scrollback;
};

} // namespace quarnel::test
