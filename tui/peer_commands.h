// tui/peer_commands.h: what `/peers` and `/send` ask of the session's peer hub: the view of the
// sessions running here and the relay's elsewhere; the session's new name for the others and a
// letter written as this session are peer jobs, each on its own thread "quarnel-peer" (their
// outcome comes back as a notice). UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/app_effect.h"
#include "state/peers/peer_hub.h"
#include "state/peers/presence.h"
#include "state/peers/remote_table.h"
#include "tui/peer_contacts.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The `/peers` view from the session's name (empty before registration), its peers, whether peers
// are on, the relay's peers elsewhere, the letters waiting for the next turn and the `peer_turns`
// setting.
struct PeersViewInput {
    std::string own_name;
    bool on = true;
    std::vector<state::PeerPresence> peers;
    std::string version;
    size_t waiting = 0;
    size_t held = 0; // letters held for the person, which the model does not read
    std::optional<uint32_t> peer_turns;
    uint32_t turns_in_a_row = 0;
    uint64_t now_ms = 0;
    // The relay's peers on other machines as the peer list writes them (its lines begin with a
    // line feed); empty without a relay or with no one there.
    std::string relay_list;
    // Letters sent to and taken from each peer, by its sid.
    std::map<std::string, state::PeerMailCounts, std::less<>> counts;
    // Everyone this session wrote to or heard from, and the relay's peers elsewhere (their
    // session ids, addresses and names): a correspondent that is neither running here nor there
    // is listed as not running.
    std::vector<PeerContact> contacts;
    std::vector<std::string> relay_keys;
    std::vector<std::string> relay_names;
};
std::string peers_view_text(const PeersViewInput& input);
// The mail part of a peer's line: " · sent N", " · received N", " · N unread in its box", each
// only when not 0.
std::string peer_mail_counts_suffix(const state::PeerMailCounts* counts, uint32_t unread);

// The relay table's rows of other machines (and its warning) as the peer list writes them; this
// machine's sessions are listed fresh from their records instead.
std::string peers_relay_list(const state::RemotePeerTable& table, uint64_t now_ms, bool russian,
                             std::string_view version);

// A peer job's notice as the person reads it: a broadcast that stopped ("⊠ " and its summary) in
// the UI language; every other notice as it came.
std::string peer_job_notice_text(bool russian, std::string_view notice);

// Carries out the effect when it is a peers action; false for every other effect.
bool tui_peer_effect(UiContext& ui, const app::AppEffect& effect);

// Sends the replies a turn's end left due (the senders of letters it did not answer), each on a
// peer job of its own; without the mailbox they are dropped.
void peer_replies_send(UiContext& ui);

} // namespace quarnel::tui
