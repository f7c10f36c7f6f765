// state/peers/registration.h: the session's registration pass: its mailbox and the `live` folder
// made, its repository and name found, old letters and quiet mailboxes of ended sessions swept, and
// its first presence record published. Takes the hub's lock itself; any thread.
#pragma once

#include <string>

#include "platform/error.h"

namespace quarnel::state {

struct PeerHub;

// Letters in `cur` and mailboxes of ended sessions quiet for longer than this are deleted.
inline constexpr uint64_t PEER_SWEEP_AGE_MS = 604'800'000;

// Registers the session and answers the name it registered under; an error when a folder cannot be
// made or the first record cannot be written.
Result<std::string> peer_registration_pass(PeerHub& hub);

// The text the person is shown when the registration failed, in the UI language.
std::string peer_registration_failed_text(const Error& error);

} // namespace quarnel::state
