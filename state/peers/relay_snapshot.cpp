// state/peers/relay_snapshot.cpp: the snapshot request on either route and its reply.
#include "state/peers/relay_snapshot.h"

#include <algorithm>
#include <chrono>

#include "ai/relay/connect.h"
#include "platform/local_socket.h"
#include "platform/wall_clock.h"
#include "state/peers/peer_list.h"

namespace quarnel::state {

namespace {

using Clock = std::chrono::steady_clock;
// Both routes turn this into a fixed steady-clock deadline, so a relay that sends its reply in
// small pieces cannot stretch the wait.
constexpr auto SNAPSHOT_TIME = std::chrono::seconds(3);

bool is_local_host(std::string_view host) { return host.empty() || host == "local"; }

bool holds_sid(const std::vector<PeerPresence>& list, std::string_view sid)
{
    return std::any_of(list.begin(), list.end(), [&](const PeerPresence& p) { return p.sid == sid; });
}

bool holds_entry(const std::vector<RemotePeerEntry>& list, std::string_view sid)
{
    return std::any_of(list.begin(), list.end(), [&](const RemotePeerEntry& e) { return e.sid == sid; });
}

// Whether a local pane entry stands for a session already among the local records.
bool stands_for_local(const RemotePeerEntry& entry, const std::vector<PeerPresence>& local)
{
    // A native sid decides alone: when it is set and no local record has it, the pane keeps its
    // row even if the folder matches. The folder is compared only for quarnel panes without a
    // native sid, so another agent working in the same folder still gets a row.
    if (!entry.native.empty())
        return holds_sid(local, entry.native);
    return entry.agent == "quarnel"
        && std::any_of(local.begin(), local.end(), [&](const PeerPresence& p) { return same_folder(p.cwd, entry.cwd); });
}

} // namespace

void peer_presences_sort(std::vector<PeerPresence>& list)
{
    if (list.size() >= 2)
        std::stable_sort(list.begin(), list.end(), peer_order_less);
}

PeerSnapshot peer_snapshot_from_local(std::vector<PeerPresence> local)
{
    PeerSnapshot snapshot;
    snapshot.local = std::move(local);
    peer_presences_sort(snapshot.local);
    return snapshot;
}

Result<PeerSnapshot> relay_snapshot_parse(std::string_view line, uint64_t now_ms)
{
    const std::optional<RelayMessage> message = relay_message_parse(line);
    // Checked before the general op test, so the relay's own reason reaches the caller instead of
    // the "expected snapshot" error.
    if (message && message->op == "refused") {
        const std::string why = peer_text_clean(message->why);
        return std::unexpected(Error(ErrorKind::Io, why.empty() ? std::string("peers relay refused snapshot")
                                                                : "peers relay refused snapshot: " + why));
    }
    if (!message || message->op != "snapshot")
        return std::unexpected(Error(ErrorKind::Invalid, "unexpected reply from peers relay (expected snapshot)"));

    PeerSnapshot snapshot;
    snapshot.deck = peer_text_clean(message->deck);
    snapshot.deck_name = peer_text_clean(message->deck_name);
    snapshot.machine = peer_text_decode_clean(message->machine);
    snapshot.decks = relay_decks_parse(message->decks);
    // The relay's own deck is added only when the reply's deck map lacks it; a name already in the
    // map wins.
    if (!snapshot.deck.empty() && !snapshot.deck_name.empty() && !snapshot.decks.contains(snapshot.deck))
        snapshot.decks[snapshot.deck] = snapshot.deck_name;

    // Panes and remote records are gathered first and turned into rows afterwards, because a pane
    // may arrive ahead of the session record it belongs to.
    std::vector<RemotePeerEntry> local_panes;
    std::vector<RemotePeerEntry> remote_panes;
    std::vector<PeerPresence> remote_records;
    for (const std::string_view raw : relay_records_split(message->records)) {
        // An entry that does not parse or whose lease has run out is skipped; it does not fail the
        // whole snapshot.
        std::optional<RemotePeerEntry> entry = remote_peer_entry_parse(raw);
        if (!entry || !lease_live(entry->lease, now_ms))
            continue;
        const bool local = is_local_host(entry->host);
        // An entry without a presence record describes just a pane, and is dropped when it names
        // no agent.
        if (!entry->presence) {
            if (entry->agent.empty())
                continue;
            if (local) {
                // An empty host and "local" both count as this machine; the rows built later see
                // one spelling. On a repeated sid the first entry is kept.
                entry->host = "local";
                if (!holds_entry(local_panes, entry->sid))
                    local_panes.push_back(std::move(*entry));
            } else if (!holds_entry(remote_panes, entry->sid)) {
                remote_panes.push_back(std::move(*entry));
            }
            continue;
        }
        PeerPresence presence = std::move(*entry->presence);
        // The record carries a lease of its own, so a live entry can still hold an expired record.
        if (!lease_live(presence.lease, now_ms))
            continue;
        if (local) {
            presence.host.clear();
            if (!holds_sid(snapshot.local, presence.sid))
                snapshot.local.push_back(std::move(presence));
        } else if (!holds_sid(remote_records, presence.sid)) {
            remote_records.push_back(std::move(presence));
        }
    }

    std::vector<RemotePeerRow> rows;
    for (const RemotePeerEntry& entry : local_panes)
        if (!stands_for_local(entry, snapshot.local))
            rows.push_back(remote_row_build(entry, std::nullopt));
    // Pairing has to finish before the next loop, which moves the records out of remote_records.
    for (const RemotePeerEntry& entry : remote_panes)
        rows.push_back(remote_row_build(entry, remote_row_pair(entry, remote_records)));
    for (PeerPresence& presence : remote_records)
        rows.push_back(remote_row_from_presence(std::move(presence)));

    peer_presences_sort(snapshot.local);
    remote_rows_sort(rows);
    snapshot.table = RemotePeerTable{snapshot.deck, snapshot.deck_name, snapshot.machine, std::move(rows), {}, snapshot.decks};
    remote_rows_clear_foreign_roles(snapshot.table);
    return snapshot;
}

Result<PeerSnapshot> pane_relay_snapshot(std::string_view pipe_path)
{
    // Taken before connecting, so time spent on connecting and writing comes off the reply's
    // share: 1 second spent there leaves 2 for reading.
    const Clock::time_point deadline = Clock::now() + SNAPSHOT_TIME;
    platform::LocalSocket pipe = QUARNEL_TRY(platform::LocalSocket::connect_same_user(pipe_path));
    QUARNEL_TRY(pipe.write_all(std::string(RELAY_SNAPSHOT_REQUEST) + "\n"));
    std::string buffer;
    std::array<char, ai::relay::RELAY_READ_CHUNK> chunk;
    for (;;) {
        // The reply ends at the first line feed; bytes after it are ignored. The search comes
        // before the read, so a finished line is parsed even if the deadline has just passed.
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string_view line = std::string_view(buffer).substr(0, newline);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            return relay_snapshot_parse(line, platform::unix_time_millis());
        }
        // Reached only while no line feed has arrived, so an endless line cannot grow the buffer
        // by more than one chunk past the limit.
        if (buffer.size() > ai::relay::RELAY_MESSAGE_LIMIT)
            return std::unexpected(Error(ErrorKind::Invalid, "line too long"));
        // Rounded up so that a remainder of 0.4 ms counts as 1 ms rather than as a timeout; zero
        // or less means the deadline is truly reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        // One read waits at most 200 ms, and its timeout only leads back to the deadline check.
        // With 350 ms left, the reads wait up to 200 ms and then about 150 ms.
        Result<size_t> got = pipe.read_some(chunk, static_cast<int>(std::min<int64_t>(left, 200)));
        if (!got) {
            if (got.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(got.error());
        }
        // The other end closed before the line feed; a partial line is reported as an error and
        // never parsed.
        if (*got == 0)
            return std::unexpected(Error(ErrorKind::Io, "unexpected end of file"));
        buffer.append(chunk.data(), *got);
    }
}

Result<PeerSnapshot> custom_relay_snapshot(const RelayConfig& config, const EnvSource& env)
{
    const ai::relay::RelaySettings settings = QUARNEL_TRY(relay_settings_resolve(config, env));
    const Clock::time_point deadline = Clock::now() + SNAPSHOT_TIME;
    ai::relay::RelayConnection connection = QUARNEL_TRY(ai::relay::relay_connect(settings, 3));
    Result<void> sent = ai::relay::relay_send_text(connection, RELAY_SNAPSHOT_REQUEST);
    // A failed send is carried into the reply rather than returned at once, so the connection is
    // closed on both paths.
    Result<std::string> reply = sent ? ai::relay::relay_read_message(connection, deadline)
                                     : Result<std::string>(std::unexpected(sent.error()));
    ai::relay::relay_close(connection);
    if (!reply)
        return std::unexpected(reply.error());
    return relay_snapshot_parse(*reply, platform::unix_time_millis());
}

} // namespace quarnel::state
