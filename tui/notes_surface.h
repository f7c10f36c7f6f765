// tui/notes_surface.h: the drovik notes bridge inside the terminal UI: the terminal's notes
// messages applied (handshake, answers, the person's replies becoming the next message), the
// app's cards handed to the bridge and its bytes to the frame, the model's note tool switched
// with the surface, and `bye` at the end. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/fwd.h"
#include "app/notes_bridge.h"
#include "console/notes_wire.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The message the person's reply becomes: "Reply N to drovik note ID#REF - ANSWER" (without
// "N " when n is 0), or the answer alone without a reference; empty when there is no answer.
std::string note_reply_message(const console::NoteReply& reply);

// One notes message of the terminal; the effect (a turn the reply starts) and whether to draw.
std::pair<app::AppEffect, bool> notes_message_apply(UiContext& ui, std::string_view payload, app::Instant now);

// Before the frame is built: the bridge's timers, the app's cards and resets handed over, the
// failures shown as notices; the model's note tool follows the surface.
void notes_frame_prepare(UiContext& ui, app::Instant now);
// After the frame is built: the bridge's bytes go out in the frame's write.
void notes_frame_hand_over(UiContext& ui);

// At launch in full screen with TERM_PROGRAM exactly "drovik": the bridge starts at once and
// notes are available from the handshake on.
void notes_launch_start(UiContext& ui, const EnvLookup& env, std::string_view session_id, app::Instant now);

// The last flush: `bye` while a key is held; the bytes to write before the screen goes.
std::string notes_farewell(UiContext& ui);

} // namespace quarnel::tui
