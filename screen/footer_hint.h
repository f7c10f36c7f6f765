// screen/footer_hint.h: the short notices that take the frame's last line over from the status
// line: the restart offer, else the flash notice of the last four seconds ("Ctrl+C again — quit"
// is one of the status line's own items). UI thread only.
#pragma once

#include <string>

#include "app/fwd.h"
#include "screen/frame_build_roles.h"

namespace quarnel::screen {

// Appends the notice, dim and cut to the width, to the footer line and answers true; false (and
// nothing appended) when none is due.
bool footer_hint_draw(const app::AppState& state, const FrameRoles& roles, uint64_t width, std::string& line);

} // namespace quarnel::screen
