// app/app_theme.h: the theme as the UI state and the window painters name it; UI thread.
#pragma once

#include "render/theme/theme.h"

namespace quarnel::app {

// The theme lives with the renderer; the state's style numbers index its `styles`.
using Theme = render::Theme;
// The theme of a state not built by app_state_build (tools and tests that draw without a
// terminal): a few plain attributes and standard colours.
Theme theme_default();

} // namespace quarnel::app
