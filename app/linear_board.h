// app/linear_board.h: the Linear board's model: opening it with a list answer's issues or a
// roadmap plan for review, the live filter, the selection kept in view, the execution queue and
// the quick input. The window never talks to Linear: its keys turn into `/linear` texts
// (keys/linear_board_keys). UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "tools/linear/records.h"
#include "app/linear_board_state.h"

namespace quarnel::app {

// The view's command word ("mine", "team", "project", "roadmap").
std::string_view linear_board_view_word(LinearBoardView view);

// Closes the other full-size windows and opens the board with the issues as rows; selection and
// scroll at the top, the queue kept.
void linear_board_open(AppState& state, LinearBoardView view, std::string_view title,
                       const std::vector<tools::linear::LinearIssue>& issues, std::string_view status);
// The board over a roadmap plan for review: the preview's lines and the plan a confirmation applies.
void linear_board_open_preview(AppState& state, std::string_view title, std::string_view preview, std::string plan);
void linear_board_close(LinearBoard& board);

void linear_board_refilter(LinearBoard& board);
void linear_board_clamp(LinearBoard& board);
void linear_board_queue_toggle(LinearBoard& board);
void linear_board_quick_input(LinearBoard& board, LinearBoardInput kind);
// The selected row's identifier; none without rows.
std::optional<std::string> linear_board_selected_id(const LinearBoard& board);
// The identifier's 1-based place in the queue; none when it is not queued.
std::optional<size_t> linear_board_queue_position(const LinearBoard& board, std::string_view identifier);

// Whether the needle occurs in the haystack ignoring case (an empty needle always does).
bool text_contains_ci(std::string_view haystack, std::string_view needle);

} // namespace quarnel::app
