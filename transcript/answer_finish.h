// transcript/answer_finish.h: finishing the live answer and the live markdown view
// that feeds it: rendered lines move into the transcript, a finished answer is filed in the
// output log and the copy buffer, and held notices are released. UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"

namespace quarnel::transcript {

// Feeds a piece of the answer to the live markdown renderer (in the theme on screen, at the
// transcript's width); complete lines become finished rendered lines.
void live_markdown_feed(app::AppState& state, std::string_view text);
// Whether the renderer holds an unfinished line, gathered table rows, an open fence or callout.
bool live_markdown_has_pending(const app::AppState& state);
// Ends the renderer's stream: the unfinished line and a gathered table rendered, the fence and
// callout closed; trailing blank lines dropped.
void live_markdown_finish(app::AppState& state);

// Moves the renderer's finished lines into the transcript, a blank line before the first lines
// of an answer block when the transcript does not end blank; a line wider than the transcript goes
// in as its screen rows (`render::markdown_line_rows`).
void markdown_lines_flush(app::AppState& state);

// Files the finished answer text: the output log's `Answer` item, the copy buffer when it is not
// blank, the live answer emptied, the notices held back meanwhile released.
void answer_text_finish(app::AppState& state);

// Closing the live answer: thinking flushed, the pending line rendered, the
// renderer flushed, its lines moved, the answer filed.
void live_answer_close(app::AppState& state);

} // namespace quarnel::transcript
