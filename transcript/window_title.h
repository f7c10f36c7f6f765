// transcript/window_title.h: the terminal window's title: a state mark, the session's title (its
// name, else the first line of the person's first message) and the working directory's name.
// Every part loses its control characters, so no outside name can write an escape sequence to
// the terminal. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "render/transcript_log.h"

namespace quarnel::transcript {

// Characters of the session's title the window title keeps.
inline constexpr size_t WINDOW_TITLE_MAX_CHARS = 48;

// The first line of the oldest prompt item of the log (a trailing carriage return dropped);
// empty when the log holds no prompt.
std::string_view output_log_first_prompt_line(const render::TranscriptLog& log);

// The session's title cut at 48 characters, " · " and the directory's last component, or
// "quarnel " without a directory: what the window title and the header line name.
std::string session_title_text(const app::AppState& state);

// The title for the state: "● " while a turn runs, else two blanks; the session's title cut at
// 48 characters; " · " and the directory's last component, or "quarnel " without a directory.
std::string window_title_build(const app::AppState& state);

// The full-screen header line, `width` cells wide: the session's title in the heading style, cut
// with an ellipsis, then (when it leaves two cells or more) a space and a rule of "─" to the
// right edge, then the style reset.
std::string header_line_build(const app::AppState& state, uint64_t width);

} // namespace quarnel::transcript
