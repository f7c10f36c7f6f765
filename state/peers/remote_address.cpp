// state/peers/remote_address.cpp: matching `to` texts against the relay's rows.
#include "state/peers/remote_address.h"

#include <algorithm>

#include "state/peers/peer_display.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/recipients.h"
#include "state/peers/relay_link.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// Joins the labels with commas and prints `count` as given, so the caller has to pass the two in
// step. For `web` with two labels the text says that «web» names 2 agents and then lists both.
std::string names_refusal(std::string_view to, size_t count, const std::vector<std::string>& labels)
{
    std::string list;
    for (size_t i = 0; i < labels.size(); ++i)
        list += (i ? ", " : "") + labels[i];
    return "not sent: \u00ab" + std::string(to) + "\u00bb names " + std::to_string(count) + " agents: " + list +
           " \u2014 send to one of them by that word";
}

} // namespace

std::optional<std::string> peer_address_strip_own_machine(RelayLink& link, std::string_view to)
{
    const size_t at = to.find('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string machine;
    {
        // Held only while the machine is copied into a string of its own; relay_link_machine takes
        // no lock itself and relies on its caller for it.
        const std::lock_guard guard(link.mutex);
        machine = relay_link_machine(link);
    }
    // Without a known machine nothing can count as the own one; otherwise `web@` would compare
    // equal to the empty name.
    if (machine.empty())
        return std::nullopt;
    const std::string wanted = text::unicode_lowercase(text::trim_unicode_white_space(to.substr(at + 1)));
    const std::string own = text::unicode_lowercase(machine);
    // Both sides are in lower case here: for a machine `Box · wsl`, `web@BOX` and `web@box · WSL`
    // both give `web`. The part before the "@" keeps its letter case.
    if (wanted == own || wanted == peer_machine_short(own))
        return std::string(to.substr(0, at));
    return std::nullopt;
}

bool remote_row_matches_next(const RemotePeerTable& table, const RemotePeerRow& row, std::string_view to)
{
    // Address and session id match only in full and with the same letter case. The emptiness
    // checks keep a row made from a presence alone, which has neither, from matching an empty
    // `to`.
    if (!row.address.empty() && row.address == to)
        return true;
    if (!row.sid.empty() && row.sid == to)
        return true;
    if (!to.starts_with("#")) {
        const size_t at = to.find('@');
        // A plain name reaches only rows with a presence; a bare pane can be named by its pane
        // name only together with "@" and its machine.
        if (at == std::string_view::npos)
            return row.presence && row.presence->name == to;
        const std::string_view name = to.substr(0, at);
        if (name != (row.presence ? std::string_view(row.presence->name) : peer_pane_name(row.address)))
            return false;
        const std::string wanted = text::unicode_lowercase(text::trim_unicode_white_space(to.substr(at + 1)));
        if (!row.host_alias.empty() && wanted == text::unicode_lowercase(row.host_alias))
            return true;
        const std::string machine = text::unicode_lowercase(peer_host_parts(table, row.host).machine);
        return wanted == machine || wanted == peer_machine_short(machine);
    }
    // The size counts the "#", so the text after it needs at least PEER_ID_PREFIX_MIN characters.
    // Rows without a presence have no id to compare.
    if (to.size() <= PEER_ID_PREFIX_MIN || !row.presence)
        return false;
    const std::string_view prefix = to.substr(1);
    const std::string& sid = row.presence->sid;
    return sid.starts_with(prefix) || sid_tail(sid).starts_with(prefix);
}

std::vector<RemotePeerRow> remote_table_matches(const RemotePeerTable& table, std::string_view to)
{
    std::vector<RemotePeerRow> rows;
    for (const RemotePeerRow& row : table.rows)
        if (remote_row_matches_next(table, row, to))
            rows.push_back(row);
    return rows;
}

RemoteFound remote_table_find_one(const RemotePeerTable& table, std::string_view to)
{
    std::vector<RemotePeerRow> rows = remote_table_matches(table, to);
    if (rows.empty())
        return std::monostate{};
    if (rows.size() == 1)
        return std::move(rows.front());
    // The whole id of one session that starts another's id means that session alone.
    if (to.starts_with('#')) {
        const std::string_view id = to.substr(1);
        const auto exact = [&](const RemotePeerRow& row) {
            return row.presence && (row.presence->sid == id || sid_tail(row.presence->sid) == id);
        };
        // For ids long enough to pass the prefix rule: with `ab12cd34` and `ab12cd34ef` listed,
        // `#ab12cd34` matches both rows and this picks the first. No exact row, or more than one,
        // goes on to the refusal.
        if (std::count_if(rows.begin(), rows.end(), exact) == 1)
            return std::move(*std::find_if(rows.begin(), rows.end(), exact));
    }
    std::vector<std::string> labels;
    for (const RemotePeerRow& row : rows)
        labels.push_back(peer_send_address(table, row));
    return names_refusal(to, rows.size(), labels);
}

RemotePeerTable remote_table_locked(PeerHub& hub, uint64_t now_ms)
{
    if (!hub.relay_link)
        return {};
    // The copy is given the hub's session id because the build leaves the own session out by
    // comparing `own.sid`.
    PeerPresence own = hub.own;
    own.sid = hub.sid;
    return remote_peer_table_build(*hub.relay_link, own, peers_list(hub.peers_dir, hub.sid, hub.host, now_ms), now_ms);
}

std::optional<std::string> peer_name_conflicts(PeerHub& hub, std::string_view to, const std::vector<LetterRecipient>& local,
                                               uint64_t now_ms)
{
    if (!hub.relay_link)
        return std::nullopt;
    const RemotePeerTable table = remote_table_locked(hub, now_ms);
    std::vector<RemotePeerRow> kept;
    for (RemotePeerRow& row : remote_table_matches(table, to)) {
        // The relay may also know a session that is already a local recipient; dropping its row
        // keeps that session from conflicting with itself. A row without a presence has no id to
        // compare and stays.
        const bool is_local = row.presence && std::any_of(local.begin(), local.end(), [&](const LetterRecipient& r) {
                                  return r.sid == row.presence->sid;
                              });
        if (!is_local)
            kept.push_back(std::move(row));
    }
    if (kept.empty())
        return std::nullopt;
    std::vector<std::string> labels;
    // Without a machine there is no "@" form to offer, so the label is the id's tail; otherwise it
    // is like `web@box`, the form that peer_address_strip_own_machine recognises.
    for (const LetterRecipient& recipient : local)
        labels.push_back(table.machine.empty() ? "#" + std::string(sid_tail(recipient.sid))
                                               : recipient.name + "@" + std::string(peer_machine_short(table.machine)));
    for (const RemotePeerRow& row : kept)
        labels.push_back(peer_send_address(table, row));
    return names_refusal(to, labels.size(), labels);
}

} // namespace quarnel::state
