// app/pair_results.cpp: the pair partners' log and state on the UI thread.
#include "app/pair_results.h"

#include "app/app_hooks.h"

namespace quarnel::app {

void pair_history_apply(PairRecord& pair, session::AppEventPairHistory&& event)
{
    pair.log_kind = event.log_kind;
    pair.log = std::move(event.log);
    // A pair's start sends its lines alone: they are the log's one list.
    if (pair.log.empty() && !event.lines.empty())
        pair.log.push_back(std::move(event.lines));
    pair.entries = std::move(event.entries);
}

void pair_state_apply(AppState& state, session::AppEventPairState&& event)
{
    PairRecord& pair = state.pair_state;
    if (event.snapshot) {
        hook_missing(state, "restoring the pair partners");
    } else {
        pair.active = false;
        pair.snapshot.reset();
        pair.label.clear();
    }
    pair.log.clear();
    pair.log_kind = 0;
    pair.selected = 0;
    pair.scroll = 0;
    ++pair.revision;
}

} // namespace quarnel::app
