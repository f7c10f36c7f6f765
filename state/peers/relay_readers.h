// state/peers/relay_readers.h: the readers of what a relay sends (one JSON object per line) and the
// cleaning of every relay-supplied text before it is stored, compared or shown; pure, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/peers/presence.h"

namespace quarnel::state {

// One relay line as read. The raw fields are slices of the line and live as long as it does.
struct RelayMessage {
    std::string op;
    std::string id;
    std::string why;
    std::string host;
    std::string kin;
    std::string sid;
    std::string address;
    std::string deck;
    std::string deck_name;
    std::string machine; // percent-encoded by the relay
    std::string_view decks;
    std::string_view records;
    std::string_view envelope;

    bool operator==(const RelayMessage&) const = default;
};

// One element of a pane relay's `records` array: a pane ("pane:" sid) or a session with its record.
struct RemotePeerEntry {
    std::string sid;
    std::string host;
    std::string host_alias;
    std::string address;
    std::string agent;
    std::string name;
    std::string state;
    std::string cwd;
    std::string branch;
    std::string title;
    std::string doing;
    std::string native;
    std::optional<PeerPresence> presence;
    uint64_t lease = 0;

    bool operator==(const RemotePeerEntry&) const = default;
};

// Deck id to deck name, in the ids' byte order.
using RelayDecks = std::map<std::string, std::string>;

std::optional<RelayMessage> relay_message_parse(std::string_view line);
// The JSON string at the text's start (after white space), decoded and valid UTF-8.
std::optional<std::string> relay_string_value(std::string_view text);
RelayDecks relay_decks_parse(std::string_view raw);
std::vector<std::string_view> relay_records_split(std::string_view raw);
std::optional<RemotePeerEntry> remote_peer_entry_parse(std::string_view raw);
// A session record that came through a relay: texts cleaned, no account, no token count.
std::optional<PeerPresence> relay_presence_parse(std::string_view raw);

// The text without controls and invisible or bidirectional format characters, at most 200 kept
// code points; nothing else changes.
std::string peer_text_clean(std::string_view text);
// Percent-decoded (invalid UTF-8 as U+FFFD), then cleaned: for machine labels.
std::string peer_text_decode_clean(std::string_view text);

} // namespace quarnel::state
