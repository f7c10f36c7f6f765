// screen/theme_step.h: the frame's theme upkeep: the configured theme, or the one the settings
// window previews, built once into the cache and put on screen with the waiting history lines
// recoloured; UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"

namespace quarnel::screen {

// The theme name the screen should show now: the Appearance row under the settings window's
// selection while it is open there, else the configured name.
std::string_view frame_theme_wanted(const app::AppState& state);

// Applies the wanted theme when its key changed. When the active theme really changes, the
// transcript lines are recoloured to it, and the first old theme since the draw step last looked
// is kept in `theme_drawn`, so the draw step recolours the kept screen from what is on it.
void frame_theme_step(app::AppState& state);

} // namespace quarnel::screen
