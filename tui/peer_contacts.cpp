// tui/peer_contacts.cpp: counting the letters exchanged with each peer.
#include "tui/peer_contacts.h"

#include <algorithm>
#include <limits>

namespace quarnel::tui {

namespace {

constexpr uint32_t LETTERS_MOST = std::numeric_limits<uint32_t>::max();

// The contact holding the key, else the first of that name; for a list or a const list.
template <typename List>
auto contact_find(List& list, std::string_view key, std::string_view name) -> decltype(&list.front())
{
    if (!key.empty())
        for (auto& contact : list)
            if (std::find(contact.keys.begin(), contact.keys.end(), key) != contact.keys.end())
                return &contact;
    if (!name.empty())
        for (auto& contact : list)
            if (contact.name == name)
                return &contact;
    return nullptr;
}

} // namespace

void peer_contact_count(PeerContacts& contacts, std::string_view key, std::string_view name, bool sent)
{
    if (key.empty() && name.empty())
        return;
    const std::lock_guard lock(contacts.mutex);
    PeerContact* contact = contact_find(contacts.list, key, name);
    if (!contact) {
        contacts.list.push_back(PeerContact{std::string(name), {}, 0, 0});
        contact = &contacts.list.back();
    }
    if (!key.empty() && std::find(contact->keys.begin(), contact->keys.end(), key) == contact->keys.end())
        contact->keys.emplace_back(key);
    uint32_t& count = sent ? contact->sent : contact->received;
    if (count < LETTERS_MOST)
        ++count;
}

std::pair<uint32_t, uint32_t> peer_contact_traffic(const std::vector<PeerContact>& contacts, std::string_view key,
                                                   std::string_view name)
{
    const PeerContact* contact = contact_find(contacts, key, name);
    return contact ? std::pair{contact->sent, contact->received} : std::pair<uint32_t, uint32_t>{0, 0};
}

uint32_t peer_contact_letters(const std::vector<PeerContact>& contacts, std::string_view key, std::string_view name)
{
    const PeerContact* contact = contact_find(contacts, key, name);
    if (!contact)
        return 0;
    return contact->sent > LETTERS_MOST - contact->received ? LETTERS_MOST : contact->sent + contact->received;
}

} // namespace quarnel::tui
