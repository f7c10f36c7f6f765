// tui/peer_beat.h: the once-only start of the peer mailbox's beat thread "quarnel-peer-beat",
// which polls the mailbox at an interval chosen from the peer registration and posts the letters
// it finds to the UI. The registration is shared by the UI thread, the registration's own thread
// and the beat; every field is read and written under its mutex.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "session/app_event.h"

namespace quarnel::tui {

// What decides whether the beat runs, and how often.
struct PeerRegistration {
    std::mutex mutex;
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
};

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
