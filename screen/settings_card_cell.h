// screen/settings_card_cell.h: one line of the settings card as it is drawn: styled pieces cut to
// the width and padded, and the drawing of the model's and the role's lines of the card.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/models/settings_card.h"
#include "render/text_fit.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// One card line: the styled pieces cut to the width, then padded; a focused line carries the
// selection style across every reset.
struct CardCell {
    std::string line;
    const WindowRoles& roles;
    uint64_t left;
    bool highlighted = false;

    void text(std::string_view role, std::string_view text)
    {
        line += role;
        left -= std::min(left, render::push_text_ellipsized(line, text, left));
        line += roles.reset;
        if (highlighted)
            line += roles.selected;
    }
    void safe(std::string_view role, std::string_view text)
    {
        line += role;
        left -= std::min(left, push_safe_ellipsized(line, text, left));
        line += roles.reset;
        if (highlighted)
            line += roles.selected;
    }
    std::string done()
    {
        line.append(left, ' ');
        line += roles.reset;
        return std::move(line);
    }
};


// A line of the model's part or the role part (the caller drew the focus marker): the settings
// as "Effort            ‹ high    ›" (the value in the override colour with " ⁺" when the model's
// spec overrides it), the checkboxes "[√] In the ring · 1 of 2", the ring order's labels and the
// buttons "[ Remove from the list ]", each with its Ctrl key at the right end.
void settings_card_model_line_draw(CardCell& cell, const app::AppState& state, const app::CardLine& card);
// A field of the model ("from", "window", "price/1M", "levels", "can do" on the first of its
// ability lines) in the label column, its value wrapped at blanks onto at most three screen lines,
// the last cut with "…"; or the override legend, one line. Each line is `width` cells.
std::vector<std::string> settings_card_model_field_lines(const WindowRoles& roles, const app::AppState& state,
                                                         const app::CardLine& card, bool first, uint64_t width);

} // namespace quarnel::screen
