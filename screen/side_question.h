// screen/side_question.h: the side question (/btw) window in place of the prompt: a title with
// the position and the model, the thread of questions, answers and progress texts, the numbered
// choices of the last answer, a one-line input with the cursor, and a key line. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/app_theme.h"
#include "app/side_question_state.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view BTW_TOO_SMALL = "btw: make the window larger; Esc closes";

// Draws the open window (or its one-line message) and writes its view back into the state.
// `theme` styles the answers' markdown.
WindowDrawn side_question_draw(app::SideQuestionState& btw, const WindowRoles& roles, const app::Theme& theme,
                               const WindowFrame& frame, render::FrameLines& lines);

// The byte offset from which a one-line input is shown so that the cursor stays within `width`
// cells.
size_t input_view_start(std::string_view text, size_t cursor, uint64_t width);

// Renders the exchange's answer as markdown into its row cache when the answer, the inner width
// or the theme changed since the cache was made.
void btw_answer_render(app::BtwExchange& exchange, uint64_t inner, const WindowRoles& roles, const app::Theme& theme);

} // namespace quarnel::screen
