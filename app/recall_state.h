// app/recall_state.h: the recall window over the session's earlier prompts: the query, the
// matching prompts (newest first, repeats dropped) with where the query matched, and the view.
// UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::app {

struct RecallState {
    bool open = false;
    std::string query;
    std::vector<size_t> matches; // indices into the prompt history
    // Byte range of the query in each match's first line (parallel to `matches`); none when it
    // matched past the first line or the query is empty.
    std::vector<std::optional<std::pair<size_t, size_t>>> spans;
    size_t selected = 0;
    size_t first = 0;     // written by the drawer
    uint64_t visible = 0; // written by the drawer
};

} // namespace quarnel::app
