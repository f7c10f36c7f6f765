// screen/followup_choices.h: the follow-up prompts the model proposed, drawn right above the
// prompt as numbered choices: a refresh row (key 0), one chip per choice (keys 1-8) with its
// stars and mark, and a key hint (the rows are screen/followup_chips'). Left out whenever it would push the input off the
// screen. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// What the frame knows this frame about the rows under the prompt.
struct FollowUpsFrame {
    uint16_t width = 80;
    uint16_t rows = 24;
    bool spend_row_shows = false; // the spend row under the prompt has something to show
    bool side_panel_on = false;
};

// Brings the held choices' input-in-use flag in step with the input line: text (a slash command
// included) or attachments make the choices inactive until the line is empty again.
void follow_ups_display_sync(app::AppState& state);

// Whether the choices may be shown now: not while a turn runs, messages wait, a model change is
// under way or a command of the person's runs.
bool follow_ups_may_show(const app::AppState& state, uint8_t may_show);

// Whether a block of `block_lines` still leaves room for every row of the input below it.
bool follow_ups_fit(const app::AppState& state, const FollowUpsFrame& frame, size_t lines_in_frame,
                    uint64_t block_lines);

// Draws the block (or nothing) and records its line count in the state; returns the lines drawn.
uint64_t follow_ups_block_draw(app::AppState& state, const WindowRoles& roles, const FollowUpsFrame& frame,
                               render::FrameLines& lines);

} // namespace quarnel::screen
