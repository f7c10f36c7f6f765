// render/theme/recolour.h: finished styled lines brought from one theme to another without
// rendering them again (a palette switch, the last drawn screen); UI thread, pure.
#pragma once

#include <string>

#include "render/theme/theme.h"

namespace quarnel::render {

// Rewrites every escape that is exactly one of `from`'s non-empty role or emphasis escapes (the
// first match in slot order, then the added and removed emphasis) into `to`'s escape for the
// same style; effort levels, the reset and foreign escapes stay. `scratch` is the caller's
// reused buffer. False, and the line untouched, when nothing changed or `from` had colour off.
bool theme_recolor_line(std::string& line, const Theme& from, const Theme& to, std::string& scratch);

} // namespace quarnel::render
