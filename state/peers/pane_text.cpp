// state/peers/pane_text.cpp: status line trimming and cutting.
#include "state/peers/pane_text.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {
namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

} // namespace

std::string pane_status_line(std::string_view text, size_t max_chars) {
    std::string_view trimmed = text::trim_unicode_white_space(text);
    std::string line;
    size_t chars = 0;
    for (size_t i = 0; i < trimmed.size() && chars < max_chars; ++chars) {
        text::Utf8Step step = text::utf8_decode_at(trimmed, i);
        if (step.valid && is_control(step.code_point))
            line.push_back(' ');
        else
            line.append(trimmed.substr(i, step.length));
        i += step.length;
    }
    return line;
}

} // namespace quarnel::state
