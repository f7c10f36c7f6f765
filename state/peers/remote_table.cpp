// state/peers/remote_table.cpp: the remote peer table's build and its row rules.
#include "state/peers/remote_table.h"

#include <algorithm>

#include "platform/wall_clock.h"
#include "state/peers/peer_hub.h"
#include "state/peers/relay_link.h"
#include "text/ascii.h"
#include "text/char_class.h"

namespace quarnel::state {

namespace {

bool has_sid(const std::vector<PeerPresence>& list, std::string_view sid)
{
    return std::any_of(list.begin(), list.end(), [&](const PeerPresence& p) { return p.sid == sid; });
}

// The deck part of a "remote:" host key, cleaned; none for another key.
std::optional<std::string> remote_deck(std::string_view host)
{
    if (!host.starts_with("remote:"))
        return std::nullopt;
    // 7 is the length of "remote:". A key without a "/" gives its whole rest as the deck.
    const std::string_view rest = host.substr(7);
    return peer_text_clean(rest.substr(0, rest.find('/')));
}

// The first `/`-separated piece of the text (n = 0) or the second (n = 1); empty when none.
std::string_view address_piece(std::string_view address, size_t n)
{
    // `d1/box/p3` gives `d1` for 0 and `box` for 1. The view points into the caller's text and
    // must not outlive it.
    const size_t slash = address.find('/');
    if (n == 0)
        return address.substr(0, slash);
    if (slash == std::string_view::npos)
        return {};
    const std::string_view rest = address.substr(slash + 1);
    return rest.substr(0, rest.find('/'));
}

} // namespace

// A lease of 0 does not run out; one equal to `now_ms` already has.
bool lease_live(uint64_t lease, uint64_t now_ms) { return lease == 0 || lease > now_ms; }

std::optional<PeerPresence> remote_row_pair(const RemotePeerEntry& entry, std::vector<PeerPresence>& candidates)
{
    auto found = candidates.end();
    // A native id decides alone: when no candidate has it, the folder is not tried instead. Only a
    // `quarnel` entry without a native id is paired by host and folder, and then with the first
    // candidate that fits.
    if (!entry.native.empty()) {
        found = std::find_if(candidates.begin(), candidates.end(), [&](const PeerPresence& p) { return p.sid == entry.native; });
    } else if (entry.agent == "quarnel") {
        found = std::find_if(candidates.begin(), candidates.end(), [&](const PeerPresence& p) {
            return p.host == entry.host && same_folder(p.cwd, entry.cwd);
        });
    }
    if (found == candidates.end())
        return std::nullopt;
    PeerPresence paired = std::move(*found);
    // Taking the candidate out keeps it from being paired with a second entry, and from getting a
    // row of its own when the build adds the leftovers.
    candidates.erase(found);
    return paired;
}

RemotePeerRow remote_row_build(const RemotePeerEntry& entry, std::optional<PeerPresence> presence)
{
    // The values are set by position, so their order has to follow the fields of RemotePeerRow;
    // two swapped strings would still compile.
    RemotePeerRow row{entry.host,  entry.host_alias, entry.sid,   entry.address, entry.native,
                      entry.agent, entry.name,       entry.state, entry.cwd,     entry.branch,
                      entry.title, entry.doing,      std::nullopt};
    // Has to run before the presence is moved into the row below.
    if (row.host_alias.empty() && presence)
        row.host_alias = presence->host_alias;
    row.presence = std::move(presence);
    return row;
}

RemotePeerRow remote_row_from_presence(PeerPresence presence)
{
    // Address, sid and agent stay empty, as no pane entry stands behind this row; the fields are
    // copied out before the presence is moved.
    RemotePeerRow row;
    row.host = presence.host;
    row.host_alias = presence.host_alias;
    row.cwd = presence.cwd;
    row.presence = std::move(presence);
    return row;
}

bool remote_row_order(const RemotePeerRow& a, const RemotePeerRow& b)
{
    if (a.host != b.host)
        return a.host < b.host;
    if (a.presence.has_value() != b.presence.has_value())
        return a.presence.has_value();
    if (a.presence && b.presence && a.presence->name != b.presence->name)
        return a.presence->name < b.presence->name;
    return a.address < b.address;
}

// Rows equal in all the compared parts keep the order in which the build added them.
void remote_rows_sort(std::vector<RemotePeerRow>& rows) { std::stable_sort(rows.begin(), rows.end(), remote_row_order); }

void remote_rows_clear_foreign_roles(RemotePeerTable& table)
{
    // Nothing can be told to be foreign while the own deck is unknown, so the roles stay as they
    // are.
    if (table.deck.empty())
        return;
    for (RemotePeerRow& row : table.rows) {
        const std::string_view host = row.host;
        if (!host.starts_with("remote:") || !row.presence)
            continue;
        const std::string_view rest = host.substr(7);
        if (rest.substr(0, rest.find('/')) != table.deck)
            row.presence->role.clear();
    }
}

std::optional<std::string> folder_key(std::string_view folder)
{
    // Drops separators at the end first, so `C:\work\` and `C:\work` give the same key.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    if (folder.size() < 2)
        return std::nullopt;
    char letter = 0;
    std::string_view rest;
    if (text::is_ascii_letter(folder[0]) && folder[1] == ':') {
        letter = text::ascii_lower(folder[0]);
        // The seventh character has to be a "/" or missing: `/mnt/c` and `/mnt/c/work` are drive
        // forms, `/mnt/cache` is not. The size check comes before the reads by index.
        rest = folder.substr(2);
    } else if (folder.starts_with("/mnt/") && folder.size() >= 6 && text::is_ascii_letter(folder[5])
               && (folder.size() == 6 || folder[6] == '/')) {
        letter = text::ascii_lower(folder[5]);
        rest = folder.substr(6);
    } else {
        return std::nullopt;
    }
    std::string tail(rest);
    std::replace(tail.begin(), tail.end(), '\\', '/');
    const size_t first = tail.find_first_not_of('/');
    tail = first == std::string::npos ? std::string() : tail.substr(first);
    while (!tail.empty() && tail.back() == '/')
        tail.pop_back();
    // `C:\Work\app` becomes `/mnt/c/Work/app`: only the drive letter is lowered, so the rest still
    // compares by letter case. For a bare `C:` the tail is empty, and the loop below turns
    // `/mnt/c/` into `/mnt/c`.
    std::string key = "/mnt/";
    key += letter;
    key += "/";
    key += tail;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool same_folder(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const std::optional<std::string> ka = folder_key(a);
    // The test of `ka` is needed because two empty optionals compare equal; without it, any two
    // folders without a drive form would count as the same.
    return ka && ka == folder_key(b);
}

PeerHostParts peer_host_parts(const RemotePeerTable& table, std::string_view host)
{
    // Any key without the "remote:" prefix, such as "local", stands for this machine.
    // `remote:d1/box` gives deck `d1` and machine `box`; without a "/" the machine stays empty.
    if (!host.starts_with("remote:"))
        return {table.deck, table.machine};
    const std::string_view rest = host.substr(7);
    const size_t slash = rest.find('/');
    PeerHostParts parts{peer_text_clean(rest.substr(0, slash)), {}};
    if (slash != std::string_view::npos)
        parts.machine = peer_text_decode_clean(rest.substr(slash + 1));
    return parts;
}

bool peer_is_other_deck(const RemotePeerTable& table, std::string_view host)
{
    const std::optional<std::string> deck = remote_deck(host);
    // False when either deck is unknown: a host without the "remote:" prefix, or a table without a
    // deck.
    return deck && !table.deck.empty() && *deck != table.deck;
}

std::string relay_link_machine(const RelayLink& link)
{
    const RelaySideState& native = link.side(RelaySide::Native);
    const RelaySideState& pane = link.side(RelaySide::Pane);
    // The pane side goes before the native side, as for the deck in remote_peer_table_build. With
    // neither machine set, the second piece of the address is used, and without an address the
    // result is empty.
    if (!pane.whoami.machine.empty())
        return pane.whoami.machine;
    if (!native.whoami.machine.empty())
        return native.whoami.machine;
    const std::string& address = !pane.whoami.address.empty() ? pane.whoami.address : native.whoami.address;
    return peer_text_decode_clean(address_piece(address, 1));
}

RemotePeerTable remote_peer_table_build(RelayLink& link, const PeerPresence& own, const std::vector<PeerPresence>& local,
                                        uint64_t now_ms)
{
    // Held for the whole build, since `native` and `pane` are references into the link. The caller
    // must not hold this mutex already.
    const std::lock_guard guard(link.mutex);
    const RelaySideState& native = link.side(RelaySide::Native);
    const RelaySideState& pane = link.side(RelaySide::Pane);
    RemotePeerTable table;

    const std::string& address = !pane.whoami.address.empty() ? pane.whoami.address : native.whoami.address;
    table.deck = !pane.whoami.deck.empty()     ? pane.whoami.deck
               : !native.whoami.deck.empty() ? native.whoami.deck
                                             : std::string(address_piece(address, 0));
    table.deck_name = !pane.whoami.deck_name.empty() ? pane.whoami.deck_name : native.whoami.deck_name;
    table.machine = relay_link_machine(link);

    // Starts from the native side's names and lets the pane side's replace them for the same id;
    // the own deck is added only when neither side listed it.
    table.decks = native.decks;
    for (const auto& [id, name] : pane.decks)
        table.decks[id] = name;
    if (!table.deck.empty() && !table.deck_name.empty() && !table.decks.contains(table.deck))
        table.decks[table.deck] = table.deck_name;

    std::vector<PeerPresence> candidates;
    auto consider = [&](const PeerPresence& p) {
        // Candidates are live sessions that are neither this one nor a local peer, each id once.
        // Pane presences are considered before native records, so for an id on both sides the
        // pane's version is kept.
        if (lease_live(p.lease, now_ms) && p.sid != own.sid && !has_sid(local, p.sid) && !has_sid(candidates, p.sid))
            candidates.push_back(p);
    };
    for (const RemotePeerEntry& entry : pane.pane_records)
        if (lease_live(entry.lease, now_ms) && entry.presence)
            consider(*entry.presence);
    for (const PeerPresence& p : native.native_records)
        consider(p);

    for (const RemotePeerEntry& entry : pane.pane_records) {
        // An entry with a presence was already offered as a candidate above; making a row of it
        // here too would list the session twice.
        if (entry.presence || !lease_live(entry.lease, now_ms) || entry.agent.empty() || entry.sid == link.pane_own_sid)
            continue;
        if (!entry.native.empty() && (entry.native == own.sid || has_sid(local, entry.native)))
            continue;
        // A local `quarnel` pane in the folder of this session or of a local peer is taken to be
        // that session, which the table leaves out.
        if (entry.host == "local" && entry.agent == "quarnel"
            && (same_folder(entry.cwd, own.cwd)
                || std::any_of(local.begin(), local.end(), [&](const PeerPresence& p) { return same_folder(entry.cwd, p.cwd); })))
            continue;
        std::optional<PeerPresence> paired = remote_row_pair(entry, candidates);
        table.rows.push_back(remote_row_build(entry, std::move(paired)));
    }
    // Whatever no pane entry claimed gets a row from its presence alone.
    for (PeerPresence& p : candidates)
        table.rows.push_back(remote_row_from_presence(std::move(p)));
    remote_rows_sort(table.rows);

    // The notice sets the native side against a pane relay that is alive; without one there is
    // nothing to warn of here (a letter sent on the native side says why it cannot go).
    const bool pane_alive_alone =
        std::holds_alternative<std::monostate>(native.slot) && !std::holds_alternative<std::monostate>(pane.slot);
    if (pane_alive_alone && native.final_stop)
        table.notice = {NativeRelayNotice::Kind::StoppedForGood, *native.final_stop};
    else if (pane_alive_alone)
        table.notice = {NativeRelayNotice::Kind::Reconnecting, {}};
    // Runs after the leftovers are added, so that their roles are checked too.
    remote_rows_clear_foreign_roles(table);
    return table;
}

RemotePeerTable remote_peer_table_for_hub(PeerHub& hub)
{
    PeerPresence own;
    std::vector<PeerPresence> local;
    std::shared_ptr<RelayLink> link;
    {
        // Copies what the build needs and releases the hub before the link is locked; the shared
        // pointer keeps the link alive meanwhile. Unlike remote_table_locked, this uses the last
        // listed peers and does not list them again.
        const std::lock_guard guard(hub.mutex);
        own = hub.own;
        own.sid = hub.sid;
        local = hub.last_peers;
        link = hub.relay_link;
    }
    if (!link)
        return {};
    return remote_peer_table_build(*link, own, local, platform::unix_time_millis());
}

void relay_link_wake(RelayLink& link)
{
    // Raised before the notify, so a woken thread that compares the count finds it changed.
    ++link.wake;
    link.woken.notify_all();
}

} // namespace quarnel::state
