// tui/peer_beat.h: the session's place among its peers in the terminal UI: the `PeerHub` made at
// the start, and the once-only start of the beat thread "quarnel-peer-beat", which registers the
// session in the peers directory, then polls its mailbox at an interval chosen from the peer
// registration and posts the letters it finds to the UI; while the watcher follows the mailbox
// (and no lease is to be renewed) the beat makes no rounds at all. The registration is shared by the UI
// thread and the beat; every field is read and written under its mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "session/app_event_sender.h"
#include "state/peers/inbox.h"
#include "state/peers/pane_subscriber.h"
#include "state/peers/peer_hub.h"
#include "state/peers/relay_threads.h"
#include "state/settings/settings.h"
#include "tui/peer_contacts.h"

namespace quarnel::tui {

// What decides whether the beat runs, and how often.
struct PeerRegistration {
    std::mutex mutex;
    // The beat waits on it between its rounds: the session's end, a new id to register under or a
    // change of the mailbox's follow ends the wait at once (`peer_session_end`, `peer_beat_wake`,
    // `peer_mailbox_followed`), so nothing wakes it on a timer before its interval.
    std::condition_variable changed;
    uint64_t wakes = 0;
    // Asks the session's watcher to look now: it follows the mailbox of the id registered.
    std::function<void()> watch_look;
    // The watcher follows the mailbox through the system's word on its changes: each letter wakes
    // it and it posts the letter at once, so a round of the beat would find nothing new.
    bool mailbox_followed = false;
    bool peers_in_use = false;   // from the settings at start, and set when a letter is sent
    bool session_ending = false; // set when the session winds down
    bool beat_started = false;   // a beat thread was started (or its start was tried) once
    // The registration's view of where the mailbox lives: its directory is checked, the platform
    // it runs on, the two switches of its transport and the address of a remote mailbox.
    bool directory_checked = false;
    std::string platform;
    bool first_switch = false;
    bool second_switch = false;
    std::optional<std::string> address;
    // The session's peer state and the letters its inbox handed on; none with peers off.
    std::shared_ptr<state::PeerHub> hub;
    std::shared_ptr<state::SeenLetters> seen = std::make_shared<state::SeenLetters>();
    // The session's pane signal subscriber, stopped when the session ends.
    std::shared_ptr<state::SignalSubscriberSlot> signal_slot = std::make_shared<state::SignalSubscriberSlot>();
    // The letters exchanged with each peer; the hub's letter observer counts the sent ones.
    std::shared_ptr<PeerContacts> contacts = std::make_shared<PeerContacts>();
};

// The session's peer state as the terminal UI starts it: none when peers are switched off, there is
// no state directory or the session has no permission state. `sid` is the session's presence key.
struct PeerHubStart {
    const state::Settings* settings = nullptr;
    std::optional<std::filesystem::path> data_dir;
    std::filesystem::path working_dir;
    std::string sid;
    std::string model;
    std::shared_ptr<const state::PermissionModeCell> permission;
};
std::shared_ptr<state::PeerHub> peer_hub_make(const PeerHubStart& start);

// The registration for the hub: a hub in a peers directory counts as its checked directory; every
// letter the hub delivers is counted among the contacts.
std::shared_ptr<PeerRegistration> peer_registration_make(std::shared_ptr<state::PeerHub> hub);

// The session winds down: the beat, waiting or not, ends.
void peer_session_end(PeerRegistration& registration);
// The session's hub may have its id now: a beat waiting for one looks again, and so does the
// watcher.
void peer_beat_wake(PeerRegistration& registration);

// The watcher took up the mailbox (true), or can follow it no longer (false): a beat waiting with
// no rounds goes back to them at once, and one between rounds stops making them.
void peer_mailbox_followed(PeerRegistration& registration, bool followed);

// The session leaves the peers: the hub is closed and its presence file deleted.
void peer_hub_close(state::PeerHub& hub);
// Stops the session's pane signal subscriber, if one runs.
void peer_signal_stop(PeerRegistration& registration);

// The relay threads' reports as UI events (a letter the relay could not hand on is a notice).
state::RelayPost peer_relay_post(const session::AppEventSender& events);

// Starts "quarnel-peer-reconfig", which replaces the relay route when the saved settings changed
// it; a thread that cannot be made leaves the route as it was.
void peer_relay_reconfigure_start(const std::shared_ptr<state::PeerHub>& hub, const state::Settings& settings,
                                  const std::optional<std::filesystem::path>& config_dir,
                                  const session::AppEventSender& events);

// The beat's body: makes the session a peer (`peer_start`; a failed registration is shown as a
// notice and ends the beat), starts the relay's route and threads, then
// until the session ends reads the mailbox every `interval`, posting each new letter, and renews a
// leased record when it is due. While the watcher follows a local mailbox and the record carries
// no lease, it waits for the session's end (or the follow's loss) with no interval: no timer wakes
// an idle session.
void peer_beat_run(session::AppEventSender events, std::chrono::seconds interval,
                   std::shared_ptr<PeerRegistration> registration);

// 30 s with a checked directory; else 3 s with the first switch and an address; else on
// windows with the first switch, no address and the second switch 15 s; none otherwise (the
// beat does not run). Call with the mutex held.
std::optional<std::chrono::seconds> peer_beat_interval(const PeerRegistration& registration);

// The beat's body, which the peers service installs: polls the mailbox every `interval` until
// the registration's session ends, posting what it finds on `events`.
using PeerBeatBody = std::function<void(session::AppEventSender events, std::chrono::seconds interval,
                                        std::shared_ptr<PeerRegistration> registration)>;
void peer_beat_body_install(PeerBeatBody body);

// Starts the beat at most once per registration: nothing (false) when it was started before,
// peers are not in use, the session is ending or no interval applies; true when the thread
// runs. A start that fails is an error and is not tried again: the started mark stays set. Until
// the peers service installs its body the start fails with "the peer mailbox: not available yet".
Result<bool> peer_beat_thread_start(const std::shared_ptr<PeerRegistration>& registration,
                                    const session::AppEventSender& events);

} // namespace quarnel::tui
