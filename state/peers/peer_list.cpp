// state/peers/peer_list.cpp: listing the peers of this machine.
#include "state/peers/peer_list.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "state/peers/peer_hub.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// Reads the presence records under `live` and decides which sessions still run, deleting stale
// files as it goes. A record of this host is judged by its start field, its pid and the lock on
// its mailbox; one of another host is judged by its lease, as neither pid nor lock is consulted
// for it. The listing functions filter the parsed records through these tests and sort them by
// name and sid. The rest finds recently used mailboxes and builds the short texts shown with
// peers.
constexpr uint64_t DAY_MS = 86'400'000;

// The test subtracts, so it cannot overflow itself. A wrapped sum would be small and look like a
// deadline long past.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The names of a folder's entries, unsorted; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    (void)platform::list_directory(dir, PEER_DIR_LIMIT, [&](const platform::DirEntry& entry) {
        names.push_back(entry.name);
        return true;
    });
    return names;
}

std::optional<PeerPresence> record_read(const std::filesystem::path& file)
{
    const std::optional<std::string> bytes = regular_file_read_no_follow(file, PEER_FILE_MAX);
    return bytes ? presence_parse(*bytes) : std::nullopt;
}

// The file name travels with the record because the sid inside may differ from it, and a removal
// must hit the file that was read.
struct NamedRecord {
    std::string file;
    PeerPresence record;
};

// Every valid record in `live` with the name of the file it was read from, in file-name order.
std::vector<NamedRecord> records_named(const std::filesystem::path& peers_dir)
{
    const std::filesystem::path live = peers_dir / "live";
    std::vector<std::string> names = entry_names(live);
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
    // Directory order is arbitrary; sorting makes the choice between two records with the same sid
    // repeatable, as the first one wins.
    std::sort(names.begin(), names.end());
    std::vector<NamedRecord> records;
    for (std::string& name : names)
        if (std::optional<PeerPresence> record = record_read(live / name))
            records.push_back({std::move(name), std::move(*record)});
    return records;
}

bool of_this_host(std::string_view host_word, const HostIdentity& host)
{
    // An empty host word counts as this host.
    return host_word.empty() || host_word == host.host_word;
}

} // namespace

// The sid breaks ties, so sessions sharing a name keep a fixed order between calls.
bool peer_order_less(const PeerPresence& a, const PeerPresence& b)
{
    if (a.name != b.name)
        return a.name < b.name;
    return a.sid < b.sid;
}

std::vector<PeerPresence> presence_list_dir(const std::filesystem::path& peers_dir)
{
    std::vector<PeerPresence> records;
    for (NamedRecord& named : records_named(peers_dir))
        records.push_back(std::move(named.record));
    return records;
}

bool presence_gone_here(const std::filesystem::path& peers_dir, const PeerPresence& record)
{
    if (record.start != 0)
        return true;
    // A pid of 0 means none is known, which proves nothing, so the lock decides.
    if (record.pid != 0 && platform::process_is_gone(record.pid))
        return true;
    // The sid is about to become part of a path; one that could lead elsewhere is never opened and
    // its record counts as not gone.
    if (!sid_names_one_folder(record.sid))
        return false;
    // A record without its `alive` file is judged by its pid alone.
    Result<platform::Fd> alive = platform::open_existing_read_write(peer_mailbox_dir(peers_dir, record.sid) / "alive");
    if (!alive)
        return false;
    // Getting the lock shows that no session holds it any more. A shared try lets several listers
    // probe at once without taking each other for the living session. A failed try counts as not
    // gone, so an error never condemns a record.
    Result<platform::LockTry> tried = platform::try_lock_shared(*alive);
    return tried && *tried == platform::LockTry::Locked;
}

std::vector<PeerPresence> peers_live_local(const std::filesystem::path& peers_dir, uint64_t now_ms)
{
    std::vector<PeerPresence> kept;
    for (auto& [file, record] : records_named(peers_dir)) {
        // Only unleased records are tested by pid and lock; a leased one is kept or dropped by its
        // expiry further down and its file is left alone.
        if (record.lease == 0 && presence_gone_here(peers_dir, record)) {
            // The file that was read goes, not the one its sid names: a leftover copy carrying a
            // running session's sid must not take that session's record with it.
            if (record.start == 0 && sid_names_one_folder(record.sid))
                (void)platform::remove_file(peers_dir / "live" / file);
            continue;
        }
        if (record.start != 0)
            continue;
        if (record.lease != 0 && !(record.lease > now_ms && of_this_host(record.host, HostIdentity{})))
            continue;
        // For a sid met twice, the record from the file earlier in name order stays.
        if (std::any_of(kept.begin(), kept.end(), [&](const PeerPresence& k) { return k.sid == record.sid; }))
            continue;
        kept.push_back(std::move(record));
    }
    std::sort(kept.begin(), kept.end(), peer_order_less);
    return kept;
}

std::vector<PeerPresence> peers_list_local(const std::filesystem::path& peers_dir, std::string_view own_sid,
                                           const HostIdentity& host, uint64_t now_ms)
{
    const std::filesystem::path live = peers_dir / "live";
    std::vector<PeerPresence> listed;
    for (const std::string& name : entry_names(live)) {
        // The caller's own record is recognised by its file name, before anything is read.
        if (!text::utf8_is_valid(name) || name.starts_with('.') || name == own_sid)
            continue;
        const std::filesystem::path file = live / name;
        std::optional<PeerPresence> record = record_read(file);
        if (!record || !sid_names_one_folder(record->sid))
            continue;
        if (of_this_host(record->host, host)) {
            if (presence_gone_here(peers_dir, *record)) {
                (void)platform::remove_file(file);
                continue;
            }
            // After this a non-empty host word marks a peer of another host, which is how the
            // hub's refresh tells them apart.
            record->host.clear();
            listed.push_back(std::move(*record));
            continue;
        }
        // Foreign records are passed over but not deleted when other hosts are not accepted.
        if (!host.other_hosts_accepted)
            continue;
        if (record->lease > now_ms) {
            listed.push_back(std::move(*record));
            continue;
        }
        // A lapsed foreign record disappears from the list at once, but its file stays for one
        // more lease period, which gives a late owner time to renew it. With no lease at all it is
        // neither listed nor removed.
        if (record->lease != 0 && now_ms >= saturating_add(record->lease, PRESENCE_LEASE_MS))
            (void)platform::remove_file(file);
    }
    std::sort(listed.begin(), listed.end(), peer_order_less);
    return listed;
}

std::vector<PeerPresence> peers_list(const std::filesystem::path& peers_dir, std::string_view own_sid,
                                     const HostIdentity& host, uint64_t now_ms)
{
    std::vector<PeerPresence> listed = peers_list_local(peers_dir, own_sid, host, now_ms);
    std::stable_sort(listed.begin(), listed.end(), peer_order_less);
    return listed;
}

std::optional<uint64_t> file_mtime_ms(const std::filesystem::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    // A negative time would turn into a huge unsigned one.
    if (!facts || facts->modified_ns < 0)
        return std::nullopt;
    return static_cast<uint64_t>(facts->modified_ns) / 1'000'000;
}

std::vector<std::pair<std::string, std::string>> mailboxes_recent(const std::filesystem::path& peers_dir,
                                                                  std::string_view own_sid,
                                                                  const std::vector<PeerPresence>& current,
                                                                  uint64_t now_ms)
{
    std::vector<std::pair<std::string, std::string>> found;
    const std::filesystem::path box = peers_dir / "box";
    for (const std::string& sid : entry_names(box)) {
        if (!text::utf8_is_valid(sid) || sid == own_sid)
            continue;
        // Mailboxes of peers still listed are skipped, leaving those whose session is no longer
        // there.
        if (std::any_of(current.begin(), current.end(), [&](const PeerPresence& p) { return p.sid == sid; }))
            continue;
        const std::filesystem::path name_file = box / sid / "name";
        const std::optional<uint64_t> changed = file_mtime_ms(name_file);
        const std::optional<std::string> name = regular_file_read_no_follow(name_file, PEER_FILE_MAX);
        if (!changed || !name || !text::utf8_is_valid(*name))
            continue;
        // Exactly 24 hours still counts as recent, and so does a time in the future, which the
        // first test keeps from wrapping.
        if (now_ms > *changed && now_ms - *changed > DAY_MS)
            continue;
        found.emplace_back(std::string(text::trim_unicode_white_space(*name)), sid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Units are cut, not rounded: 59,999 ms gives "59s", 60,000 ms "1m", 90 minutes "1h" and 47 hours
// "1d". A start later than now gives "0s".
std::string age_label(uint64_t now_ms, uint64_t since_ms)
{
    const uint64_t elapsed = now_ms > since_ms ? now_ms - since_ms : 0;
    if (elapsed < 60'000)
        return std::to_string(elapsed / 1000) + "s";
    if (elapsed < 3'600'000)
        return std::to_string(elapsed / 60'000) + "m";
    if (elapsed < DAY_MS)
        return std::to_string(elapsed / 3'600'000) + "h";
    return std::to_string(elapsed / DAY_MS) + "d";
}

std::string peer_doing_short(std::string_view doing)
{
    if (text::utf8_char_count(doing) <= PEER_DOING_SHOWN_MAX)
        return std::string(doing);
    // Steps over 63 whole characters to find the byte offset of the cut, so no multi-byte
    // character is split; the ellipsis makes the 64th.
    size_t at = 0;
    for (size_t kept = 0; kept + 1 < PEER_DOING_SHOWN_MAX && at < doing.size(); ++kept)
        at += text::utf8_decode_at(doing, at).length;
    return std::string(doing.substr(0, at)) + "\u2026";
}

std::string broadcast_stop_text(const std::vector<std::string>& recipients, size_t stop,
                                const std::optional<std::string>& failure, const std::vector<std::string>& lines)
{
    // An index past the end throws here. For recipients a, b, c and stop 0 the first line reads
    // "broadcast stopped at a; not attempted: b, c"; with stop 2 it ends in "(none)".
    std::string text = "broadcast stopped at " + recipients.at(stop) + "; not attempted: ";
    if (stop + 1 == recipients.size())
        text += "(none)";
    for (size_t i = stop + 1; i < recipients.size(); ++i)
        text += (i > stop + 1 ? ", " : "") + recipients[i];
    if (failure)
        text += "\n" + *failure;
    for (const std::string& line : lines)
        text += "\n" + line;
    return text;
}

} // namespace quarnel::state
