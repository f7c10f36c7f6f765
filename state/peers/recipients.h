// state/peers/recipients.h: turning the `to` text of a letter into its recipients among the
// sessions of this machine (live ones first, then stopped ones that still take letters), and the
// refusals for a name that is ambiguous, is this session's own or matches nothing. The caller
// holds the hub's lock; the listings read the peers directory afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/peers/letter_delivery.h"

namespace quarnel::state {

struct PeerHub;

// What `peer_recipients_local` found: recipients, a refusal, or nothing (the relay is tried next).
struct LocalRecipients {
    enum class Kind : uint8_t { Found, Refused, NotFound };
    Kind kind = Kind::NotFound;
    std::vector<LetterRecipient> recipients;
    std::string refusal;
};

// A "#" address needs this many characters after the "#".
inline constexpr size_t PEER_ID_PREFIX_MIN = 4;
// Relay labels a not-found refusal lists, at most.
inline constexpr size_t PEER_NOT_FOUND_LABELS = 20;

// The part of a sid after its first "-", or the whole sid.
std::string_view sid_tail(std::string_view sid);

// "*": every live session of this repository (by `root`); "#" and 4 or more characters: the
// sessions whose sid or sid tail starts with them; a name: the live session of that name, else the
// stopped one. `to` is trimmed by the caller. Lock held.
LocalRecipients peer_recipients_local(const PeerHub& hub, std::string_view to, uint64_t now_ms);

// "not sent: no agent «to»; reachable: …" (or "no other agent session is running"), with the
// relay's row labels after "; through the mux: ", 20 at most. Lock held.
std::string peer_not_found_text(const PeerHub& hub, std::string_view to, const std::vector<std::string>& labels,
                                uint64_t now_ms);

} // namespace quarnel::state
