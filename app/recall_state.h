// app/recall_state.h: the recall search over the session's earlier prompts (Ctrl+R): the query,
// the prompts it lists (newest first, repeats dropped, case ignored) and the window's view, and
// the operations the keys, the paste and the history merge run on it. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

struct RecallState {
    bool open = false;
    std::string query;
    // Indexes into the prompt history of the texts it holds, newest first, each text once.
    std::vector<size_t> unique;
    // Indexes into the prompt history of the prompts that match, in `unique`'s order.
    std::vector<size_t> matches;
    size_t selected = 0;
    size_t first = 0;     // written by the drawer
    uint64_t visible = 0; // written by the drawer
    // `unique`'s texts folded once while the search is open (text/recall_search), so each key
    // typed searches them with one byte search; empty ends mean not built for this list.
    std::string folded;
    std::vector<size_t> folded_ends;
};

// Opens the search with an empty query: every prompt, newest first.
void recall_open(RecallState& recall, std::span<const std::string> history);
void recall_close(RecallState& recall);
// Lists the history again (it changed under the open search), then searches again.
void recall_rebuild(RecallState& recall, std::span<const std::string> history);
// Runs the search again after the query changed; the selection goes back to the newest match.
void recall_search_again(RecallState& recall, std::span<const std::string> history);
void recall_type_char(RecallState& recall, char32_t c, std::span<const std::string> history);
// Removes the query's last character (whole, whatever its length) and searches again.
void recall_backspace(RecallState& recall, std::span<const std::string> history);

} // namespace quarnel::app
