// keys/commands/next_recap_commands.h: `/next [FOCUS]` and `/recap [FOCUS]`: the refusals, what
// the UI gathers for the session worker's side job, the next-step window and its keys. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The next-step side job: numbers[0] the request's number, numbers[1] the session word; the
// request itself waits in the app's next-step card.
inline constexpr uint8_t OUTCOME_NEXT_STEP = 76;
// The recap side job: texts the focus, the language name, the context text, then the person's
// requests; numbers[0] the recap's number.
inline constexpr uint8_t OUTCOME_RECAP = 77;

KeyOutcome next_command(app::AppState& state, std::string_view words);
// A fresh request (a request still in flight is cancelled), the window shown, the job asked for.
KeyOutcome next_step_request_start(app::AppState& state, std::optional<std::string> focus,
                                   std::vector<std::string> previous);
// Fills the next-step window from the card; nothing when there is nothing to show.
void next_step_window(app::AppState& state);
// The next-step window a card or question pushed aside comes back once nothing covers the screen:
// no permission card, question, sheet or parked automatic turn. True when it opened.
bool next_step_reopen_due(app::AppState& state);
// The window's keys: whether a request runs, Esc, a typed letter, Enter and Tab.
bool next_step_pending(const app::AppState& state);
KeyOutcome next_step_close(app::AppState& state);
KeyOutcome next_step_letter(app::AppState& state, char32_t letter);
KeyOutcome next_step_enter(app::AppState& state);

KeyOutcome recap_command(app::AppState& state, std::string_view words);
// The person's requests in the output log: all of at most twelve, else the first two and the
// last ten.
std::vector<std::string> recent_requests_digest(const render::TranscriptLog& log);

} // namespace quarnel::keys
