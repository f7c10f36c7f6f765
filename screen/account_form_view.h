// screen/account_form_view.h: the settings window's account form drawn as a box: its provider
// list with the search line, or its fields with the hint above and the button below. Pure:
// state and size in, lines out. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/models/account_form.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// The box's width on a screen `screen_width` columns wide: the widest provider entry (its name
// + 6, its description + 2), at least 72, kept between 40 and the screen less 4 (less 2 at most).
uint64_t account_form_width(const std::vector<app::ProviderChoice>& providers, uint64_t screen_width);
// The box's lines, borders included, with no limit of rows.
uint64_t account_form_height(const app::AccountForm& form, uint64_t width);
// How the fields stage's box of `width` columns and at most `rows` lines lays its lines out: the
// hint lines shown (0-3), a rule after them, the fields with the button, a rule before the
// button; and the box's height.
struct AccountFormLayout {
    uint64_t hint_lines = 0;
    bool rule_after = false;
    uint64_t fields = 0;
    bool rule_before = false;
    uint64_t height = 0;
};
AccountFormLayout account_form_layout(const app::AccountForm& form, uint64_t width, uint64_t rows);
// The field on line `line` of the box (0 its top border), for clicks; none on a border, a hint
// or a rule line, and in the provider stage.
std::optional<app::AccountFormField> account_form_line_field(const app::AccountForm& form, uint64_t width,
                                                             uint64_t rows, uint64_t line);
// The box's lines, each exactly `width` cells, at most `rows` of them (a box cut short loses
// its hint lines first). `cursor`, when given, receives where the terminal cursor belongs: the
// box's line and the column from its left edge.
std::vector<std::string> account_form_box_lines(const app::AccountForm& form, const WindowRoles& roles,
                                                uint64_t width, uint64_t rows,
                                                std::optional<std::pair<size_t, uint64_t>>* cursor = nullptr);

} // namespace quarnel::screen
