// state/peers/registration.cpp: registering a session in the peers directory.
#include "state/peers/registration.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/flock.h"
#include "platform/wall_clock.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/git/repo_discover.h"
#include "state/lang/lang.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/session_naming.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

constexpr unsigned PEERS_DIR_MODE = 0700;
constexpr size_t HEAD_FILE_MAX = 4096;
// A new session taking over the process while the pass runs makes it start again; bounded.
constexpr int REGISTRATION_TRIES = 8;

struct Repository {
    std::string root;
    std::string branch;
};

Repository repository_of(const std::filesystem::path& working_dir, const std::string& cwd)
{
    Result<std::optional<RepoLocation>> found = git_repo_discover(working_dir);
    if (!found || !*found)
        return {cwd, {}};
    Repository repo{(*found)->work_tree.string(), {}};
    if (std::optional<std::string> head = regular_file_read_no_follow((*found)->git_dir / "HEAD", HEAD_FILE_MAX)) {
        const std::string_view text = text::trim_unicode_white_space(*head);
        constexpr std::string_view PREFIX = "ref: refs/heads/";
        if (text.size() > 15 && text.starts_with(PREFIX))
            repo.branch = std::string(text.substr(PREFIX.size()));
    }
    return repo;
}

bool is_old(std::optional<uint64_t> time, uint64_t now_ms)
{
    return time && now_ms > *time && now_ms - *time > PEER_SWEEP_AGE_MS;
}

// The newest known modification time of the path and its direct entries.
std::optional<uint64_t> newest_activity(const std::filesystem::path& path)
{
    std::optional<uint64_t> newest = file_mtime_ms(path);
    (void)platform::list_directory(path, PEER_DIR_LIMIT, [&](const platform::DirEntry& entry) {
        if (std::optional<uint64_t> time = file_mtime_ms(path / entry.name))
            newest = std::max(newest.value_or(0), *time);
        return true;
    });
    return newest;
}

bool is_real_directory(const platform::Fd& dir, std::string_view name)
{
    const Result<std::optional<platform::HandleFacts>> facts = platform::entry_facts_at(dir, name);
    return facts && *facts && (*facts)->type == platform::EntryType::Directory;
}

// A mailbox whose `alive` lock is held belongs to a running session, listed or not yet.
bool alive_lock_held(const platform::Fd& mailbox_dir)
{
    Result<platform::Fd> alive = platform::open_file_at(mailbox_dir, "alive", platform::AtOpen::ReadAppend);
    if (!alive)
        return false;
    Result<platform::LockTry> tried = platform::try_lock_shared(*alive);
    return tried && *tried == platform::LockTry::Busy;
}

// Every entry is looked at itself: a link inside box/ is never followed out of the peers folder,
// neither to sweep old letters nor to delete a dead mailbox.
void mailboxes_sweep(const std::filesystem::path& peers_dir, const std::string& own_sid,
                     const std::vector<PeerPresence>& live, uint64_t now_ms)
{
    const std::filesystem::path box = peers_dir / "box";
    Result<platform::Fd> box_dir = platform::open_directory_no_follow(box);
    if (!box_dir)
        return;
    std::vector<std::string> names;
    (void)platform::list_directory(box, PEER_DIR_LIMIT, [&](const platform::DirEntry& entry) {
        names.push_back(entry.name);
        return true;
    });
    for (const std::string& name : names) {
        const std::filesystem::path mailbox = box / name;
        const bool valid = text::utf8_is_valid(name);
        const bool kept = valid && (name == own_sid || std::any_of(live.begin(), live.end(), [&](const PeerPresence& p) {
                                        return p.sid == name;
                                    }));
        if (!is_real_directory(*box_dir, name)) {
            if (!kept)
                platform::remove_tree_at(*box_dir, name);
            continue;
        }
        Result<platform::Fd> mailbox_dir = platform::open_directory_at(*box_dir, name);
        if (!mailbox_dir)
            continue;
        if (is_real_directory(*mailbox_dir, "cur")) {
            std::vector<std::string> stale;
            (void)platform::list_directory(mailbox / "cur", PEER_DIR_LIMIT, [&](const platform::DirEntry& entry) {
                if (is_old(file_mtime_ms(mailbox / "cur" / entry.name), now_ms))
                    stale.push_back(entry.name);
                return true;
            });
            for (const std::string& letter : stale)
                (void)platform::remove_file(mailbox / "cur" / letter);
        }
        if (kept || alive_lock_held(*mailbox_dir))
            continue;
        // The folder's own time counts: a session registering right now has made its mailbox but
        // not yet its `new` folder, its `name` or its live record.
        std::optional<uint64_t> newest = file_mtime_ms(mailbox);
        if (std::optional<uint64_t> named = file_mtime_ms(mailbox / "name"))
            newest = std::max(newest.value_or(0), *named);
        for (const char* sub : {"new", "cur"})
            if (is_real_directory(*mailbox_dir, sub))
                if (std::optional<uint64_t> time = newest_activity(mailbox / sub))
                    newest = std::max(newest.value_or(0), *time);
        if (!newest || is_old(newest, now_ms))
            platform::remove_tree_at(*box_dir, name);
    }
}

} // namespace

std::optional<platform::Fd> peer_alive_lock_take(const std::filesystem::path& mailbox)
{
    Result<platform::Fd> file = platform::open_read_write_create(mailbox / "alive");
    if (!file)
        return std::nullopt;
    for (int attempt = 0; attempt < 20; ++attempt) {
        Result<platform::LockTry> tried = platform::try_lock_exclusive(*file);
        if (!tried || *tried == platform::LockTry::NotSupported)
            return std::nullopt;
        if (*tried == platform::LockTry::Locked)
            return std::move(*file);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

Result<std::string> peer_registration_pass(PeerHub& hub)
{
    for (int attempt = 0; attempt < REGISTRATION_TRIES; ++attempt) {
        std::string cwd;
        std::filesystem::path peers_dir;
        std::string sid;
        std::filesystem::path working_dir;
        bool bridge_off = false;
        {
            const std::lock_guard lock(hub.mutex);
            cwd = hub.own.cwd;
            peers_dir = hub.peers_dir;
            sid = hub.sid;
            working_dir = hub.working_dir;
            bridge_off = hub.bridge_off;
        }
        if (!sid_names_one_folder(sid))
            return std::unexpected(Error::invalid("the session has no usable id"));
        const std::filesystem::path mailbox = peer_mailbox_dir(peers_dir, sid);
        for (const std::filesystem::path& dir : {mailbox / "tmp", mailbox / "new", mailbox / "cur", peers_dir / "live"})
            QUARNEL_TRY(platform::create_directories(dir, PEERS_DIR_MODE));
        std::optional<platform::Fd> alive;
        {
            const std::lock_guard lock(hub.mutex);
            if (hub.alive_sid != sid)
                alive = peer_alive_lock_take(mailbox);
        }
        const HostIdentity host = host_identity_resolve(peers_dir, bridge_off);
        const uint32_t pid = platform::process_id();
        const Repository repo = repository_of(working_dir, cwd);
        const uint64_t now = platform::unix_time_millis();
        const std::vector<PeerPresence> live = peers_list_local(peers_dir, sid, host, now);
        mailboxes_sweep(peers_dir, sid, live, now);
        std::vector<PeerPresence> listed = peers_list(peers_dir, sid, host, now);
        std::error_code ignored;
        const std::filesystem::path place = std::filesystem::weakly_canonical(working_dir, ignored);
        const SessionName chosen =
            session_name_choose(mailbox, place.empty() ? working_dir : place, repo.root, repo.branch, listed);

        const std::lock_guard lock(hub.mutex);
        if (hub.sid != sid) {
            // The session took another id while this one was set up. The box made for it keeps
            // the name it would have had had the move come after the registration; a box with
            // no name is one no sender and no name check can tell.
            (void)write_file_atomic(mailbox / "name", hub.named ? hub.own.name : chosen.name);
            continue;
        }
        hub.host = host;
        if (alive) {
            hub.alive_lock = std::move(alive);
            hub.alive_sid = sid;
        }
        hub.own.pid = pid;
        hub.own.start = 0;
        hub.own.root = repo.root;
        hub.own.branch = repo.branch;
        if (hub.named) {
            named_marker_set(mailbox, NamedMarker::On);
        } else {
            hub.own.name = chosen.name;
            hub.named = chosen.named;
        }
        (void)write_file_atomic(mailbox / "name", hub.own.name);
        hub.last_peers = std::move(listed);
        hub.own.since = std::max(hub.own.since, now);
        if (!hub.closed) {
            hub.registered = true;
            QUARNEL_TRY(presence_publish_local(hub, now));
        }
        return hub.own.name;
    }
    return std::unexpected(Error::invalid("the session changed while it registered"));
}

bool peer_branch_follow(PeerHub& hub, uint64_t now_ms)
{
    std::filesystem::path working_dir;
    std::string cwd;
    {
        const std::lock_guard lock(hub.mutex);
        if (!hub.registered || hub.closed)
            return false;
        working_dir = hub.working_dir;
        cwd = hub.own.cwd;
    }
    const Repository repo = repository_of(working_dir, cwd);
    const std::lock_guard lock(hub.mutex);
    if (!hub.registered || hub.closed || (hub.own.branch == repo.branch && hub.own.root == repo.root))
        return false;
    hub.own.branch = repo.branch;
    hub.own.root = repo.root;
    (void)presence_publish_local(hub, now_ms);
    return true;
}

std::string peer_registration_failed_text(const Error& error)
{
    return translate_filled("peers: this session could not register, and other sessions cannot reach it: {}",
                            {error.message()});
}

} // namespace quarnel::state
