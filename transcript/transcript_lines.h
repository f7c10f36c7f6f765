// transcript/transcript_lines.h: the one way renderers add finished lines to the transcript.
// UI thread only.
#pragma once

#include <string>

#include "app/app_state.h"

namespace quarnel::transcript {

// Appends one finished line (style prefix, text, reset; no line feed).
void transcript_push_line(app::AppState& state, std::string line);

// Appends an empty separator line unless the transcript already ends with one.
void transcript_push_blank(app::AppState& state);

} // namespace quarnel::transcript
