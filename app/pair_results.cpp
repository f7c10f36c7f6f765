// app/pair_results.cpp: the pair partners' log and state on the UI thread.
#include "app/pair_results.h"
#include "app/frame_state.h"
#include "session/app_event_parts.h"

#include "app/notices.h"
#include "app/pair_record.h"

namespace quarnel::app {

void pair_history_apply(PairRecord& pair, session::AppEventPairHistory&& event)
{
    pair.log_kind = event.log_kind;
    pair.log = std::move(event.log);
    // A pair's start sends its lines alone: they are the log's one list.
    if (pair.log.empty() && !event.lines.empty())
        pair.log.push_back(std::move(event.lines));
    pair.entries = std::move(event.entries);
    // The running partner turn's questions, taken when the turn's end is recorded.
    pair.turn_asks = std::move(event.asks);
}

void pair_state_apply(AppState& state, session::AppEventPairState&& event)
{
    PairRecord& pair = *state.pair_state;
    pair.live_side = 2;
    std::optional<agent::PairState> snapshot;
    if (event.snapshot) {
        json::JsonReader reader(*event.snapshot);
        auto read = agent::pair_state_read(reader);
        if (read && *read)
            snapshot = std::move(**read);
        else
            app_push_error_notice(state, "pair: the journal's pair record does not read; the pair is not restored");
    }
    if (snapshot) {
        // The partners' histories come back from the turn list; an active pair comes back paused.
        pair.run = agent::pair_run_restore(std::move(*snapshot));
        const agent::PairState& restored = pair.run->state;
        pair.active = restored.phase == agent::PairPhase::Active || restored.phase == agent::PairPhase::Paused;
        pair.snapshot = std::move(event.snapshot);
        pair.label = agent::pair_status_label(restored);
    } else {
        pair.run.reset();
        pair.active = false;
        pair.snapshot.reset();
        pair.label.clear();
    }
    // What the journal holds already is not written again.
    pair.journal_pending.reset();
    pair.log.clear();
    pair.log_kind = 0;
    pair.selected = 0;
    pair.scroll = 0;
    ++pair.changes;
    ++pair.revision;
}

} // namespace quarnel::app
