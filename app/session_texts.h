// app/session_texts.h: short plain-text pictures of where the session stands, for the side
// requests a small model answers (the recap, the next step, commit messages): the steps text, the
// summary of the latest request and the excerpt of the recent conversation. UI thread; the app
// state and its output log are only read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"

namespace quarnel::app {

// Where the work stands: the goal, the todo plan and the first request; empty when there is
// nothing to tell.
std::string session_steps_text(const AppState& state);
// How the latest request went: its state, call counts, the last shell commands, the request and
// the paths it edited; empty when the output log holds no message of the person.
std::string agent_state_summary(const AppState& state);
// The first line that is not blank, trimmed, cut to `budget` bytes at a character boundary; empty
// when every line is blank.
std::string first_text_line_cut(std::string_view text, size_t budget);
// The newest entries of the output log (at most twelve, about three thousand bytes), oldest
// first, one per line after a prefix naming who said it; empty when nothing qualifies.
std::string conversation_excerpt(const render::TranscriptLog& log);
// The paths the `edit` and `write` calls of the output log name, from entry `from` on: each once,
// in the order first seen.
std::vector<std::string> output_log_edited_paths(const render::TranscriptLog& log, size_t from);
// The turn's finished shell commands as its checks, oldest first: "✓ " or "✗ " and the command;
// the ones sent to the background are left out (their outcome is not known).
std::vector<std::string> turn_check_lines(const StreamState& stream);

} // namespace quarnel::app
