// state/peers/letter_delivery.h: delivering a letter to a session of this machine under the rate
// and unread limits, with its id and the success line for its recipient's state. The caller holds
// the hub's lock for the whole delivery; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/peers/presence.h"

namespace quarnel::state {

struct PeerHub;

// A resolved recipient on this machine; no presence for a session that is not running.
struct LetterRecipient {
    std::string sid;
    std::string name;
    std::optional<PeerPresence> presence;
    bool foreign = false;
};

inline constexpr uint32_t LETTER_RATE_LIMIT = 20;
inline constexpr uint64_t LETTER_RATE_WINDOW_MS = 600'000;
inline constexpr uint32_t LETTER_UNREAD_LIMIT = 200;

// The outcome of one delivery: the success line, or a refusal ("not sent…"), both for the model.
struct LetterOutcome {
    bool sent = false;
    std::string text;

    bool operator==(const LetterOutcome&) const = default;
};

LetterOutcome letter_deliver_local(PeerHub& hub, const LetterRecipient& recipient, std::string_view text,
                                   std::string_view reply_to, bool by_person, uint64_t now_ms);

// Prunes entries 10 minutes old or more; allowed while fewer than 20 remain for the key.
bool letter_rate_allows(std::vector<std::pair<std::string, uint64_t>>& log, std::string_view key, uint64_t now_ms);

// "m-" and 16 lowercase hex digits of FNV-1a over the sid, time, counter, nanoseconds and pid.
std::string letter_id_new(std::string_view sid, uint64_t at_ms, uint32_t counter);

std::string letter_sent_text(std::string_view id, std::string_view name, const std::optional<PeerPresence>& presence,
                             std::optional<PermissionMode> sender_mode);

} // namespace quarnel::state
