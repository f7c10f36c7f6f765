// tui/peer_menu.h: the peers `/send` offers in the command menu: the sessions present on this
// machine, one row for every peer of this repository and the peers the relay reaches, those
// written with most first. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "state/peers/presence.h"
#include "state/peers/remote_table.h"
#include "tui/peer_contacts.h"

namespace quarnel::tui {

struct UiContext;

// One candidate: the text put after `/send `, what the menu shows beside it, the key typed text
// is matched against, the letters exchanged with it, and its kind (0 a session in this
// repository, 1 all peers of this repository, 2 a session elsewhere, 3 a remote peer).
struct PeerPickRow {
    std::string label;
    std::string detail;
    std::string key;
    uint32_t count = 0;
    uint8_t kind = 0;
    bool operator==(const PeerPickRow&) const = default;
};

struct PeerMenuInput {
    bool on = false;
    std::string own_root; // empty: this session is in no repository
    std::string own_name;
    std::vector<state::PeerPresence> presences;
    std::vector<PeerContact> contacts;
    // The peers the relay reaches, as its threads last reported them; none without a relay.
    std::shared_ptr<const state::RemotePeerTable> relay;
};

// The candidates, in the menu's order; none with peers off.
std::vector<PeerPickRow> peer_pick_rows(const PeerMenuInput& input);

// Gives the candidates to the command menu and refreshes it when it shows them.
void peer_menu_rows_set(app::AppState& state, std::vector<PeerPickRow> rows);

// While the input line holds `/send` and a blank, the candidates are read again from the peers
// directory (at most once a second) and the menu is refreshed.
void peer_menu_follow_input(UiContext& ui);

} // namespace quarnel::tui
