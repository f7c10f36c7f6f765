// state/peers/peer_display.h: the text that lists the peers of the remote peer table (one header
// per host, one row per peer) and the address `send_message` reaches each one under. English or
// Russian by the caller's flag; pure over the table, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/peers/remote_table.h"

namespace quarnel::state {

// Rows shown under one host header, at most.
inline constexpr size_t PEER_LIST_GROUP_ROWS = 100;

// A machine name up to its first " · ".
std::string_view peer_machine_short(std::string_view machine);
// A pane agent's name: its address path after the last "/" (the whole path without one).
std::string_view peer_pane_name(std::string_view address);

// The row's host alias, else the machine of its host key cut before the first " · ".
std::string peer_machine_label(const RemotePeerTable& table, const RemotePeerRow& row);
// "name@label" (the name alone without a label); a pane agent's name is its address's last segment.
std::string peer_address_base(const RemotePeerTable& table, const RemotePeerRow& row);
// The base, or "#" and the sid tail (a session) or the full address (a pane agent) when another row
// of the table shares the base.
std::string peer_send_address(const RemotePeerTable& table, const RemotePeerRow& row);
// "name · first 8 of id" when the deck has a name that differs from its id; else the id.
std::string peer_deck_label(const RemotePeerTable& table, std::string_view deck);
// Group order of two host keys: local, own deck, other decks; then machine, then key.
bool peer_group_compare(const RemotePeerTable& table, std::string_view a, std::string_view b);

std::string peer_row_text(const RemotePeerTable& table, const RemotePeerRow& row, uint64_t now_ms, bool russian,
                          std::string_view version);
// Empty for a table without rows or notice; otherwise every line starts with "\n".
std::string peer_list_text(const RemotePeerTable& table, uint64_t now_ms, bool russian, std::string_view version);

} // namespace quarnel::state
