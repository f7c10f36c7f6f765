// screen/queued_rows.h: the rows of the words that wait above the prompt: steering messages for
// the running turn, then messages queued for after it, each with its attachments and, on the
// last row, the key hint; `message_row_draw` also draws the stash row. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// One row per waiting message, cut to the transcript `width`.
void queued_rows_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width);

// Fills `line`: the label, the message's first non-blank line and its attachments' names, and the
// hint when there is room for it. Label and hint come in the UI language.
void message_row_draw(const app::AppState& state, std::string_view label, std::string_view text,
                      std::span<const std::string> attachments, std::string_view hint, uint64_t width,
                      std::string& line);

// The hint of the last waiting row, empty when none goes with it.
std::string_view queued_rows_hint(const app::AppState& state);

} // namespace quarnel::screen
