/*
 * Parses the UI's pair snapshot before handing it to the journal, and turns the pair the journal
 * holds back into an event for the UI. Both directions go through the same JSON form of the pair's
 * state, and both do nothing when there is no journal.
 */
#include "session/worker/pair_records.h"

#include "agent/journal/records/pair_recording.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

std::optional<std::string> pair_state_store(agent::LiveSession* journal, const std::optional<std::string>& snapshot)
{
    if (!journal)
        return std::nullopt;
    std::optional<agent::PairState> state;
    if (snapshot) {
        json::JsonReader reader(*snapshot);
        auto read = agent::pair_state_read(reader);
        if (!read || !*read)
            return std::string("pair: the pair's state does not read, so the journal keeps its last one");
        state = std::move(**read);
    }
    // An absent snapshot arrives here as an empty state, so the pair's end is recorded too. An
    // unreadable one has returned above and cannot replace the last record.
    if (auto recorded = agent::session_set_pair_state(*journal, std::move(state)); !recorded)
        return "pair: the journal's pair record was not written: " + recorded.error().message();
    return std::nullopt;
}

bool resumed_pair_post(const agent::LiveSession* journal, const AppEventSender& app)
{
    if (!journal || !journal->pair.recorded)
        return false;
    json::JsonWriter w;
    agent::pair_state_write_json(*journal->pair.recorded, w);
    AppEventPairState event;
    event.snapshot = std::move(w.buffer);
    return app_event_post(app, std::move(event));
}

} // namespace quarnel::session
