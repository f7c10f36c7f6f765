// state/peers/relay_letter.h: a letter to a row of the remote peer table, sent through the relay
// as a `send` frame and answered within 5 seconds; every outcome is one line for the model. The
// hub's lock is never held across the relay's wait; the link's lock is taken after the hub's.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "state/peers/letter.h"
#include "state/peers/letter_delivery.h"
#include "state/peers/relay_link.h"

namespace quarnel::state {

struct PeerHub;

inline constexpr uint64_t RELAY_ANSWER_WAIT_MS = 5000;

// {"op":"send","envelope":LETTER}, the letter as its file holds it.
std::string relay_send_frame(const PeerLetter& letter);

// Ack or Refused (its reason is the code), or the error text when it was not sent or not answered.
std::expected<RelayAnswer, std::string> relay_send_letter(RelayLink& link, RelaySide side, const PeerLetter& letter);

// The sid the pane relay knows this session by; empty until its whoami. Takes the link's lock.
std::string relay_pane_own_sid(RelayLink& link);

// Entered with the hub's lock held in `lock`; returns with it released.
LetterOutcome letter_send_remote(PeerHub& hub, std::unique_lock<std::mutex>& lock, std::string_view to,
                                 std::string_view text, std::string_view reply_to, bool by_person);

} // namespace quarnel::state
