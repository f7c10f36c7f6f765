// state/peers/remote_address.h: the relay's part of addressing a letter: which rows of the remote
// peer table a `to` text names, the own machine's "@" form, and the refusal of a plain name that
// names both local sessions and relay rows. The caller holds the hub's lock; the link's lock is
// taken briefly inside (hub before link).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/peers/letter_delivery.h"
#include "state/peers/remote_table.h"

namespace quarnel::state {

struct PeerHub;
struct RelayLink;

// The part of `to` before its first "@" when the part after it names the own machine (whole, or up
// to its first " · "), Unicode lowercase; none otherwise.
std::optional<std::string> peer_address_strip_own_machine(RelayLink& link, std::string_view to);

// Whether one row is named by the trimmed `to` text.
bool remote_row_matches_next(const RemotePeerTable& table, const RemotePeerRow& row, std::string_view to);
std::vector<RemotePeerRow> remote_table_matches(const RemotePeerTable& table, std::string_view to);

// One row, or the refusal naming the rows when several match; none when nothing matches.
using RemoteFound = std::variant<std::monostate, RemotePeerRow, std::string>;
RemoteFound remote_table_find_one(const RemotePeerTable& table, std::string_view to);

// The refusal of a plain name that names local recipients and relay rows (or several rows); none
// without a conflict or without a relay link. Lock held.
std::optional<std::string> peer_name_conflicts(PeerHub& hub, std::string_view to, const std::vector<LetterRecipient>& local,
                                               uint64_t now_ms);

// The table of the hub's link over this machine's live sessions; empty without a link. Lock held.
RemotePeerTable remote_table_locked(PeerHub& hub, uint64_t now_ms);

} // namespace quarnel::state
