// keys/recall_list.h: the recall window's list: the session's prompts, newest first with repeats
// dropped, that contain the query (ignoring case), with where the query matched in each first
// line for the window to set off. UI thread.
#pragma once

#include <span>
#include <string>

#include "app/recall_state.h"

namespace quarnel::keys {

// Opens the window with an empty query: every prompt, newest first.
void recall_open(app::RecallState& recall, std::span<const std::string> history);
// Runs the search again after the query changed; the selection goes back to the newest match.
void recall_search_again(app::RecallState& recall, std::span<const std::string> history);
void recall_type_char(app::RecallState& recall, char32_t c, std::span<const std::string> history);
void recall_backspace(app::RecallState& recall, std::span<const std::string> history);

} // namespace quarnel::keys
