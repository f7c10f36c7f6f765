// state/peers/pane_text.cpp: status line trimming and cutting.
#include "state/peers/pane_text.h"

#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"


namespace quarnel::state {

// Trims first and cuts second, so white space at the start uses up none of max_chars; text of
// white space alone gives an empty line.
std::string pane_status_line(std::string_view text, size_t max_chars) {
    std::string_view trimmed = text::trim_unicode_white_space(text);
    std::string line;
    text::push_flat_safe_text(trimmed, line, max_chars);
    return line;
}

} // namespace quarnel::state
