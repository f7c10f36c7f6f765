/*
 * Keeps the session's journal in step with its pair state by way of one pending change held in
 * session.pair. session_set_pair_state stores the change there, has session_record_pending_pair
 * turn it into journal records, and then flushes the writer if one is open. The recording step
 * drops a change that would repeat what was last recorded, and leaves a clear pending while the
 * journal has no writer.
 */
#include "agent/journal/records/pair_recording.h"

#include "agent/journal/live_session.h"

namespace quarnel::agent {

namespace {

bool pair_nothing_pending(const PairRecording& pair) { return std::holds_alternative<PairNothingPending>(pair.pending); }

bool pair_finished(const PairState& state) { return state.phase == PairPhase::Done || state.phase == PairPhase::Stopped; }

} // namespace

Result<void> session_set_pair_state(LiveSession& session, std::optional<PairState> state)
{
    PairRecording& pair = session.pair;
    // The shortcut holds only while nothing waits. With A recorded and B pending, setting A again
    // must still replace B, or B would be journaled later.
    if (pair_nothing_pending(pair)) {
        if (!state && !pair.recorded)
            return {};
        if (state && pair.recorded && pair_state_equal(state, pair.recorded))
            return {};
    }
    if (state)
        pair.pending = std::move(*state);
    else
        pair.pending = PairClearPending{};
    if (auto recorded = session_record_pending_pair(session); !recorded)
        return recorded;
    // Flushing is done even when the call above wrote no record, as the buffer may still hold
    // earlier lines.
    if (auto* writer = std::get_if<JournalWriter>(&session.journal)) {
        if (!writer->line_buffer().empty())
            session.dirty = true;
        return session_log_flush(*writer);
    }
    return {};
}

Result<void> session_record_pending_pair(LiveSession& session)
{
    PairRecording& pair = session.pair;
    if (pair_nothing_pending(pair))
        return {};
    if (std::holds_alternative<PairClearPending>(pair.pending)) {
        // A clear waits for the journal; one with nothing recorded has nothing to undo.
        if (!std::holds_alternative<JournalWriter>(session.journal))
            return {};
        if (!pair.recorded) {
            pair.pending = PairNothingPending{};
            return {};
        }
    } else if (pair.recorded && pair_state_equal(std::get<PairState>(pair.pending), pair.recorded)) {
        pair.pending = PairNothingPending{};
        return {};
    }
    if (auto loaded = session_require_history_loaded(session); !loaded)
        return loaded;

    // The change is taken out of pending only after the history has loaded, so a failed load
    // leaves it waiting for the next call.
    std::optional<PairState> taken;
    if (auto* state = std::get_if<PairState>(&pair.pending))
        taken = std::move(*state);
    pair.pending = PairNothingPending{};

    auto writer = session_journal_open_for_write(session);
    if (!writer)
        return std::unexpected(writer.error());
    JournalWriter& w = **writer;
    if (auto appended = session_journal_append_record(w, w.head, pair_record_make(taken)); !appended)
        return std::unexpected(appended.error());
    if (taken && pair_finished(*taken)) {
        // A finished pair is written as it ended and then cleared, so a resume does not continue it.
        if (auto cleared = session_journal_append_record(w, w.head, pair_record_make(std::nullopt)); !cleared)
            return std::unexpected(cleared.error());
        // With recorded empty, a clear that follows the finished pair finds nothing to undo and
        // writes no further record.
        pair.recorded.reset();
        return {};
    }
    pair.recorded = std::move(taken);
    return {};
}

} // namespace quarnel::agent
