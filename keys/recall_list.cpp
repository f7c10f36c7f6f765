// keys/recall_list.cpp: building the recall window's list.

#include "keys/recall_list.h"

#include <string_view>
#include <unordered_set>

#include "keys/recall_search.h"
#include "text/utf8.h"

namespace quarnel::keys {

// Rebuilds the recall list from the query kept in the state. Opening, typing and erasing change
// the query and then run the same full search, which fills matches with history indexes and spans
// with byte ranges. Both get one entry per listed prompt, so an index into one is valid for the
// other.
void recall_open(app::RecallState& recall, std::span<const std::string> history)
{
    recall.open = true;
    recall.query.clear();
    recall.first = 0;
    recall_search_again(recall, history);
}

void recall_search_again(app::RecallState& recall, std::span<const std::string> history)
{
    recall.matches.clear();
    recall.spans.clear();
    recall.selected = 0;
    recall.first = 0;
    std::unordered_set<std::string_view> seen;
    // The test comes before the decrement, so the walk starts at the last prompt and an empty
    // history does nothing.
    for (size_t i = history.size(); i-- > 0;) {
        const std::string_view prompt = history[i];
        if (!seen.insert(prompt).second)
            continue;
        std::optional<std::pair<size_t, size_t>> span;
        if (!recall.query.empty()) {
            const std::optional<RecallMatch> match = recall_search(prompt, recall.query);
            if (!match)
                continue;
            const size_t first_line_end = prompt.find('\n');
            // A match ending past the first newline gets no span, yet its prompt stays listed: in
            // "ab\ncd" the query "cd" ends at 5, beyond 2.
            if (first_line_end == std::string_view::npos || match->end <= first_line_end)
                span = std::pair<size_t, size_t>{match->start, match->end};
        }
        recall.matches.push_back(i);
        recall.spans.push_back(span);
    }
}

void recall_type_char(app::RecallState& recall, char32_t c, std::span<const std::string> history)
{
    text::utf8_push(recall.query, c);
    recall_search_again(recall, history);
}

void recall_backspace(app::RecallState& recall, std::span<const std::string> history)
{
    if (recall.query.empty())
        return;
    recall.query.erase(text::utf8_floor_boundary(recall.query, recall.query.size() - 1));
    recall_search_again(recall, history);
}

} // namespace quarnel::keys
