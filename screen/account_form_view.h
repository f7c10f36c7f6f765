// screen/account_form_view.h: the settings window's account form drawn as a box: its provider
// list with the search line, or its fields with the hint above and the button below. Pure:
// state and size in, lines out. UI thread.
#pragma once

#include <cstdint>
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
// The box's lines, each exactly `width` cells, at most `rows` of them (a box cut short loses
// its hint lines first).
std::vector<std::string> account_form_box_lines(const app::AccountForm& form, const WindowRoles& roles,
                                                uint64_t width, uint64_t rows);

} // namespace quarnel::screen
