// screen/permission_card.h: the pending permission question drawn as a card right under the
// transcript: the question, the checker's line, the explanation, the call's details (folded, or
// whole with a scroll position), the numbered answers and the key line. UI thread only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// Appends the card's lines at the transcript `width` when a permission question is pending.
void permission_card_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width);

} // namespace quarnel::screen
