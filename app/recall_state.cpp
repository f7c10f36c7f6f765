// app/recall_state.cpp: the recall search's list and its search.
#include "app/recall_state.h"

#include <unordered_set>

#include "text/recall_search.h"
#include "text/utf8.h"

namespace quarnel::app {

void recall_open(RecallState& recall, std::span<const std::string> history)
{
    recall.open = true;
    recall.query.clear();
    recall_rebuild(recall, history);
}

void recall_close(RecallState& recall)
{
    recall.open = false;
    recall.query.clear();
    recall.matches.clear();
    recall.selected = 0;
    recall.first = 0;
    std::vector<size_t>().swap(recall.unique);
    std::string().swap(recall.folded);
    std::vector<size_t>().swap(recall.folded_ends);
}

void recall_rebuild(RecallState& recall, std::span<const std::string> history)
{
    recall.unique.clear();
    // Each text once, newest first; the set keeps a long history from costing a search per entry.
    std::unordered_set<std::string_view> seen;
    seen.reserve(history.size());
    for (size_t i = history.size(); i-- > 0;)
        if (seen.insert(history[i]).second)
            recall.unique.push_back(i);
    recall.folded_ends.clear(); // folded again for this list
    recall_search_again(recall, history);
}

void recall_search_again(RecallState& recall, std::span<const std::string> history)
{
    recall.matches.clear();
    recall.selected = 0;
    recall.first = 0;
    if (recall.query.empty()) {
        recall.matches = recall.unique;
        return;
    }
    // Folded with the first letter typed, so that opening the search stays cheap.
    if (recall.folded_ends.size() != recall.unique.size())
        text::recall_folded_build(recall.folded, recall.folded_ends, history, recall.unique);
    text::recall_folded_find(recall.folded, recall.folded_ends, recall.query, recall.matches);
    for (size_t& match : recall.matches)
        match = recall.unique[match];
}

void recall_type_char(RecallState& recall, char32_t c, std::span<const std::string> history)
{
    text::utf8_push(recall.query, c);
    recall_search_again(recall, history);
}

void recall_backspace(RecallState& recall, std::span<const std::string> history)
{
    if (!recall.query.empty())
        recall.query.erase(text::utf8_floor_boundary(recall.query, recall.query.size() - 1));
    recall_search_again(recall, history);
}

} // namespace quarnel::app
