// tui/peer_start.h: a session becoming a peer at the start of its background peer work: the drovik
// mux's pane kept in the hub, the registration with its notice on failure, the relay's start, and
// the pane signal subscriber "quarnel-peer-signal" (at most one per session). Runs on the thread
// that does the session's peer work; the hub and the slot are shared under their locks.
#pragma once

#include <functional>
#include <memory>

#include "platform/installed.h"
#include "session/app_event_sender.h"
#include "state/env_source.h"
#include "state/peers/inbox.h"
#include "state/peers/pane_subscriber.h"
#include "state/peers/peer_hub.h"

namespace quarnel::tui {

// The letters a peer thread found, posted to the UI one event each; false when the UI has gone.
bool peer_letters_post(const session::AppEventSender& events, std::vector<state::InboxLetter> letters);

// Everything the peer start uses.
struct PeerStartInputs {
    std::shared_ptr<state::PeerHub> hub;
    std::shared_ptr<state::SeenLetters> seen;
    std::shared_ptr<state::SignalSubscriberSlot> slot;
    const state::EnvSource* env = nullptr;
};

// The peer start; false when the registration failed (the notice is posted, nothing else starts).
bool peer_start(const PeerStartInputs& inputs, const session::AppEventSender& events);

} // namespace quarnel::tui
