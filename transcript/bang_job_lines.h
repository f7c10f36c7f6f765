// transcript/bang_job_lines.h: a `!` command the person ran, as the transcript shows it once it
// ended: the header line (its label and how it ended) and the block of what it printed, whole.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace quarnel::transcript {

// Pushes the job's header line: its label ("$ " and the command's first line), then " · " and the
// status text when the command did not simply succeed (status 1 failed, in the error style; 2
// any other ending). Returns false: the header never tells the duration, so the caller adds it.
bool bang_job_header_draw(app::AppState& state, const app::JobRecord& job, uint8_t status,
                          std::string_view status_text);

// Pushes what the command printed, every line indented and made terminal-safe; nothing for an
// empty text. Returns the text as shown (the job line the program added in the UI language).
std::string bang_job_output_render(app::AppState& state, const app::JobRecord& job, std::string_view printed);

} // namespace quarnel::transcript
