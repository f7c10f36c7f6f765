// state/peers/registration.h: the session's registration pass: its mailbox and the `live` folder
// made, its repository and name found, old letters and quiet mailboxes of ended sessions swept, and
// its first presence record published. Takes the hub's lock itself; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::state {

struct PeerHub;

// Letters in `cur` and mailboxes of ended sessions quiet for longer than this are deleted.
inline constexpr uint64_t PEER_SWEEP_AGE_MS = 604'800'000;

// Registers the session and answers the name it registered under; an error when a folder cannot be
// made or the first record cannot be written.
Result<std::string> peer_registration_pass(PeerHub& hub);

// The session's hold on its mailbox's `alive` file, taken before its record is published; none
// where the file cannot be opened or the file system has no locks (only the pid then tells). A
// lister's brief shared look can make the first attempt busy, so it is tried a few times.
std::optional<platform::Fd> peer_alive_lock_take(const std::filesystem::path& mailbox);

// Reads the branch again after the repository changed; a new branch is written into the
// registered session's record (and told to the relay). True when it changed.
bool peer_branch_follow(PeerHub& hub, uint64_t now_ms);

// The text the person is shown when the registration failed, in the UI language.
std::string peer_registration_failed_text(const Error& error);

} // namespace quarnel::state
