// state/peers/relay_hooks.h: the relay's part of addressing, delivery and listing, which the relay
// client installs. Until one is installed the session holds no relay link, and each hook's absence
// answers as a session without one does: no shortening, no conflict, the not-found refusal, no
// relay part in the listing. Any thread; each hook says whether the hub's lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installed.h"
#include "state/peers/letter_delivery.h"

namespace quarnel::state {

struct PeerHub;

// `peer_address_strip_own_machine`: the part of `to` before its "@" when the part after it names
// this session's own machine on the relay; none otherwise. Lock held.
using PeerAddressStripOwnMachine = std::function<std::optional<std::string>(PeerHub& hub, std::string_view to)>;
extern platform::Installed<PeerAddressStripOwnMachine> PEER_ADDRESS_STRIP_OWN_MACHINE;

// `peer_name_conflicts`: the refusal of a plain name that is also a row of the relay's table,
// listing the local recipients and the rows; none without a conflict. Lock held.
using PeerNameConflicts = std::function<std::optional<std::string>(PeerHub& hub, std::string_view to,
                                                                    const std::vector<LetterRecipient>& local)>;
extern platform::Installed<PeerNameConflicts> PEER_NAME_CONFLICTS;

// `letter_send_remote`: a letter to a row of the relay's table, entered with the hub's lock held in
// `lock` and returning with it released (never held across the relay's wait).
using LetterSendRemote =
    std::function<LetterOutcome(PeerHub& hub, std::unique_lock<std::mutex>& lock, std::string_view to,
                                std::string_view text, std::string_view reply_to, bool by_person)>;
extern platform::Installed<LetterSendRemote> LETTER_SEND_REMOTE;

// `peer_list_text` of the relay's table in English: the part of `list_agents` after the local
// sessions, appended as it comes; empty without a relay link. Lock held.
using PeerListTextRemote = std::function<std::string(PeerHub& hub, uint64_t now_ms, std::string_view version)>;
extern platform::Installed<PeerListTextRemote> PEER_LIST_TEXT;

} // namespace quarnel::state
