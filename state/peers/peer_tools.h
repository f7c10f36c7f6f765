// state/peers/peer_tools.h: the model's peer tools, `send_message` and `list_agents`, over the
// session's `PeerHub`; and the letter route both the tool and the person's sends take. Any thread:
// the hub's lock serialises address resolution and local writes, and is released before a pane
// signal or a relay wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "state/peers/letter_delivery.h"

namespace quarnel::state {

struct PeerHub;

// A tool's answer: the text the model reads and whether it is an error.
struct PeerToolResult {
    std::string text;
    bool is_error = false;

    bool operator==(const PeerToolResult&) const = default;
};

inline constexpr size_t LETTER_TEXT_MAX = 16'384;
// Live sessions `list_agents` names one by one, at most.
inline constexpr size_t LIST_AGENTS_LIVE_MAX = 30;

// Runs `send_message` or `list_agents` with the call's JSON arguments; the texts are English.
PeerToolResult peer_tools_run(PeerHub& hub, std::string_view name, std::string_view arguments);

// The refusals every sender checks before the hub is locked: an empty text, one over 16 KiB, one
// that carries a credential. None for a text that may go. `message` is trimmed by the caller.
std::optional<std::string> letter_text_refusal(std::string_view message);

// From the address on: resolves `to` (trimmed), delivers to each recipient on this machine (or
// through the relay when none matches), signals the local ones' panes and answers one text: the
// delivered lines, or the refusal (for a broadcast, where it stopped and what went before).
// Entered with the hub's lock held in `lock`, which the route releases. `sent` is false for a
// refusal.
LetterOutcome peer_letter_route(PeerHub& hub, std::unique_lock<std::mutex>& lock, std::string_view to,
                                std::string_view message, std::string_view reply_to, bool by_person);

// The `list_agents` text. Lock held.
std::string list_agents_text(PeerHub& hub, uint64_t now_ms);

} // namespace quarnel::state
