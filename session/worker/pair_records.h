// session/worker/pair_records.h: the pair partners' state between the UI and the journal: the
// UI's snapshot written as the journal's pair record, and the journal's pair handed back to the
// UI when a session is continued or resumed. The worker's thread.
#pragma once

#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"

#include <optional>
#include <string>

namespace quarnel::session {

// The snapshot's JSON (none: the pair is gone) recorded in the journal; a notice text when it
// does not read or cannot be written.
std::optional<std::string> pair_state_store(agent::LiveSession* journal, const std::optional<std::string>& snapshot);

// The pair the journal's branch holds, as a `PairState` event; nothing without one. True when the
// UI side is gone.
bool resumed_pair_post(const agent::LiveSession* journal, const AppEventSender& app);

} // namespace quarnel::session
