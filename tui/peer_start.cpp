// tui/peer_start.cpp: the peer start.
#include "tui/peer_start.h"

#include "platform/thread_start.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/peers/inbox.h"
#include "state/peers/pane_rpc.h"
#include "state/peers/pane_signal.h"
#include "state/peers/registration.h"

namespace quarnel::tui {

bool peer_letters_post(const session::AppEventSender& events, std::vector<state::InboxLetter> letters)
{
    for (state::InboxLetter& letter : letters) {
        // A letter from another person's deck carries no word of this one's: it is held for the
        // person, who sees what it says.
        const bool held = letter.letter.far;
        std::string text = held ? letter.letter.text : std::move(letter.model_text);
        session::AppEventPeerLetter event{letter.letter.from, std::move(text), false, letter.letter.id, held};
        if (!held)
            event.body = letter.letter.text;
        event.at = letter.letter.at;
        event.mode = letter.letter.mode;
        event.by_person = letter.letter.by_person;
        event.reply_to = letter.letter.re;
        if (!events.post(std::move(event)))
            return false;
        // The UI holds it for the next request now; a letter the UI never got stays in `new`.
        state::letter_file_to_cur(letter);
    }
    return true;
}

namespace {

// The subscriber's thread, offered to the slot once it runs; a thread the system refuses is left
// out without a notice (letters still arrive with the inbox's scans).
void subscriber_start(const PeerStartInputs& inputs, const session::AppEventSender& events)
{
    std::optional<state::PaneHost> host = state::pane_host_from_env(*inputs.env, platform::unix_time_millis());
    if (!host || host->source != state::PANE_SOURCE_DROVIK || !inputs.slot)
        return;
    auto control = std::make_shared<state::SubscriberControl>();
    state::PaneSubscriberBundle bundle;
    bundle.hub = inputs.hub;
    bundle.seen = inputs.seen;
    bundle.host = std::move(*host);
    bundle.sid = state::peer_hub_sid(*inputs.hub);
    bundle.control = control;
    bundle.post = [events = events.clone()](std::vector<state::InboxLetter> letters) {
        return peer_letters_post(events, std::move(letters));
    };
    if (!platform::thread_start_detached("quarnel-peer-signal", platform::BACKGROUND_THREAD_STACK,
                                         [bundle = std::move(bundle)]() mutable {
                                             state::pane_signal_subscriber(std::move(bundle));
                                         }))
        return;
    (void)state::signal_subscriber_offer(*inputs.slot, control);
}

} // namespace

bool peer_start(const PeerStartInputs& inputs, const session::AppEventSender& events)
{
    state::PeerHub& hub = *inputs.hub;
    {
        // Signals to recipients go through the drovik mux only; any other pane host hears reports.
        std::optional<state::PaneHost> host = state::pane_host_from_env(*inputs.env, platform::unix_time_millis());
        const std::lock_guard lock(hub.mutex);
        if (host && host->source == state::PANE_SOURCE_DROVIK)
            hub.pane = std::move(*host);
        else
            hub.pane.reset();
    }
    if (Result<std::string> registered = state::peer_registration_pass(hub); !registered) {
        (void)events.post(session::AppEventNotice{state::peer_registration_failed_text(registered.error())});
        return false;
    }
    subscriber_start(inputs, events);
    return true;
}

} // namespace quarnel::tui
