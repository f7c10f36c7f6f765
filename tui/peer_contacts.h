// tui/peer_contacts.h: the letters this session exchanged with each peer, counted as they are sent
// (on the thread that sends) and as they arrive (on the UI thread); the `/send` picker puts the
// peers written with most first. Every field is read and written under the mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tui {

// One peer: its name, the session ids or relay addresses it was reached under, the letters.
struct PeerContact {
    std::string name;
    std::vector<std::string> keys;
    uint32_t sent = 0;
    uint32_t received = 0;
    bool operator==(const PeerContact&) const = default;
};

struct PeerContacts {
    std::mutex mutex;
    std::vector<PeerContact> list;
};

// Counts one letter sent to (or received from) the peer known by `key` (a session id or a relay
// address; empty when unknown) and `name`: the contact holding the key, else the first of that
// name, else a new one. Counts saturate. Takes the mutex.
void peer_contact_count(PeerContacts& contacts, std::string_view key, std::string_view name, bool sent);

// The letters sent to and received from the contact holding `key`, else the first named `name`.
std::pair<uint32_t, uint32_t> peer_contact_traffic(const std::vector<PeerContact>& contacts, std::string_view key,
                                                   std::string_view name);

// The letters exchanged with the contact holding `key`, else with the first named `name`
// (saturating); 0 when neither is found or both are empty.
uint32_t peer_contact_letters(const std::vector<PeerContact>& contacts, std::string_view key, std::string_view name);

} // namespace quarnel::tui
