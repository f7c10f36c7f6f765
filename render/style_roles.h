// render/style_roles.h: the theme's escape sequences that styled text (markdown, tables, math,
// code and command highlighting) is drawn with, copied out of the theme by the owner; a plain
// value, any thread.
#pragma once

#include <string>
#include <string_view>

#include "render/theme/theme.h"

namespace quarnel::render {

// One escape prefix per role, each possibly empty, and the reset that ends a styled run. With
// colours off every field is empty, and the fixed attributes (bold, italic, underline,
// strike-through) and hyperlinks are left out as well, so the same drawing gives plain text.
struct StyleRoles {
    std::string heading;
    std::string code;
    std::string prompt;
    std::string error;
    std::string dim;
    std::string added;
    std::string removed;
    std::string warn;
    std::string keyword;
    std::string literal;
    std::string comment;
    std::string reset;

    bool colours_on() const { return !reset.empty(); }
    // The fixed attribute sequences: ESC [1m and friends when colours are on, else nothing.
    std::string_view bold() const { return colours_on() ? "\x1b[1m" : ""; }
    std::string_view italic() const { return colours_on() ? "\x1b[3m" : ""; }
    std::string_view underline() const { return colours_on() ? "\x1b[4m" : ""; }
    std::string_view strike() const { return colours_on() ? "\x1b[9m" : ""; }
};

// The theme's escapes for the roles above and its reset.
StyleRoles style_roles_from_theme(const Theme& theme);
// Whether `roles` are still those of `theme` (a renderer's copy after a palette switch).
bool style_roles_match(const StyleRoles& roles, const Theme& theme);

} // namespace quarnel::render
