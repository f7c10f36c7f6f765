// keys/slash_dispatch.h: a typed `/command` line into an outcome: the command word split off,
// the multi-line rule, the built-in words routed to their handlers, then the fallback chain
// (extension commands, notes, prompt templates, skills, "did you mean"); the replay of a queued
// command and the one way a command answers with a notice. UI thread only.
#pragma once

#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The command word of a slash text (after the `/`, up to the first white space), or none when
// the trimmed text does not begin with `/` or the multi-line rule refuses it.
std::optional<std::string_view> slash_command_word(std::string_view text);

// A text after the `/` that holds a line feed is a command only for the words that take
// several lines (pov, goal, role, deep, note, boost, notes, design, enhance, thorough,
// interview).
bool slash_text_takes_lines(std::string_view word, std::string_view after_slash);

// The outcome of a slash text; none when it is not a command (it goes to the model as a
// message), and for `/role`, which the input layer runs itself.
std::optional<KeyOutcome> slash_dispatch(app::AppState& state, std::string_view text);

// Replays a slash text that waited in the queue while a turn ran, with its own attachments; the
// queue, the input line and the composed attachments are as they were afterwards (a rewritten
// line is one undo step away).
std::optional<KeyOutcome> slash_run_command(app::AppState& state, app::QueuedMessage entry);

// A command's answer: one notice, behind the queued command's echo ("{echo} — {message}") when
// one is pending; the echo is used up. Always Handled.
KeyOutcome slash_reply(app::AppState& state, std::string_view message);

// A command (or a form of one) whose service is not built: "{what} is not available yet" as the
// command's answer, and a declining outcome, so the submit path gives the typed line back.
KeyOutcome slash_not_available(app::AppState& state, std::string_view what);

} // namespace quarnel::keys
