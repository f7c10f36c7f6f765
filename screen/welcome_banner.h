// screen/welcome_banner.h: the welcome the transcript opens with: the drawn logo with the
// program's name, version and tagline, and the small box naming the model, account, permission
// mode and directory with the main keys. Written into the transcript once; never redrawn per
// frame. UI thread only.
#pragma once

#include <optional>
#include <string_view>

#include "app/app_state.h"

namespace quarnel::screen {

// The box's heading line reads "╭─ quarnel " and the version line; its keys line:
inline constexpr std::string_view WELCOME_KEYS =
    "Ctrl+P commands \u00B7 F3 models \u00B7 Shift+Tab permissions \u00B7 Esc interrupt \u00B7 F1 keys";
inline constexpr std::string_view WELCOME_KEYS_SIGN_IN =
    "Enter \u2014 sign in \u00B7 /setup \u00B7 Ctrl+P commands \u00B7 Shift+Tab permissions \u00B7 F1 keys";
inline constexpr std::string_view WELCOME_TAGLINE = "> the coding interface for the machine age";

// Pushes the logo as one notice (its eyes in the error role), by the terminal's width: nothing
// below 52 columns, the small picture below 80, the large one from 80 on.
void welcome_logo_draw(app::AppState& state, std::string_view version_line);

// The logo, then the box lines appended to the transcript. `directory` is shown as given (the
// caller passes its display form).
void welcome_screen_draw(app::AppState& state, std::optional<std::string_view> directory,
                         std::string_view version_line);

// A path with a leading home directory shown as "~" (when it equals the home or goes on with
// "/" after it); otherwise unchanged.
std::string display_path(std::string_view path, std::string_view home);

// The logo's text and eye ranges as welcome_logo_draw pushes them, for a width; none below 52.
struct WelcomeLogo {
    std::string text;
    app::NoticeStyle style;
};
std::optional<WelcomeLogo> welcome_logo_build(uint16_t columns, std::string_view version_line);

} // namespace quarnel::screen
