// tui/settings_watch.cpp: the settings file's watcher thread.
#include "tui/settings_watch.h"

#include <algorithm>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "app/schedule_wake.h"
#include "agent/update/versions_store.h"
#include "agent/settings/load_checked.h"
#include "platform/file_watch.h"
#include "platform/process_image.h"
#include "platform/thread_start.h"
#include "platform/wait_fds.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "state/settings/antigravity_efforts.h"
#include "state/settings/load.h"
#include "state/settings/model_setting_ops.h"
#include "state/git/repo_discover.h"
#include "state/peers/peer_hub.h"
#include "state/peers/presence.h"
#include "state/peers/registration.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/fronts/memory_tools.h"
#include "tui/peer_start.h"

namespace quarnel::tui {

struct SettingsWatchShared {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    bool ended = false;
    bool wake_changed = false; // the scheduler stored a new wake time, or a look is asked for
    // While the watch waits on its folders' changes instead of looking on its period, the
    // counter that ends that wait as `changed` ends the other.
    std::optional<platform::WakeFd> wake;
};

namespace {

void watch_wake(SettingsWatchShared& shared)
{
    const std::lock_guard guard(shared.lock);
    shared.wake_changed = true;
    shared.changed.notify_all();
    if (shared.wake)
        (void)shared.wake->signal();
}

} // namespace

namespace {

// The kinds of the watch list's entries.
constexpr uint8_t WATCH_SETTINGS = 0;
constexpr uint8_t WATCH_PERMISSIONS = 1;
constexpr uint8_t WATCH_ACCOUNTS = 2;
constexpr uint8_t WATCH_INBOX = 3;
constexpr uint8_t WATCH_LIVE = 4;
constexpr uint8_t WATCH_GIT_LOCAL = 5;
constexpr uint8_t WATCH_GIT_REMOTE = 6;
constexpr uint8_t WATCH_CODEX = 7;

// How deep and how many reference folders are followed: branch names with slashes make folders,
// a runaway tree does not make every cycle slow.
constexpr size_t REF_DIRS_DEPTH = 16;
constexpr size_t REF_DIRS_MAX = 512;
// The same bounds for the work tree's folders, whose edits made outside the session (another
// shell, an editor) change the repository's status without touching git's own files.
constexpr size_t TREE_DIRS_DEPTH = 16;
constexpr size_t TREE_DIRS_MAX = 1024;

// The inbox or the peers changed: the subscriber is woken (it reconnects if it waited) and the
// letters not handed on yet are posted; false when the UI has gone.
bool peers_changed(const SettingsWatchPeers& peers, const session::AppEventSender& sender)
{
    if (peers.slot)
        state::signal_subscriber_unpark(*peers.slot);
    {
        const std::lock_guard lock(peers.hub->mutex);
        if (!peers.hub->registered || peers.hub->closed)
            return true; // the registration reads what waits
    }
    return peer_letters_post(sender, state::inbox_letters_take(*peers.hub, *peers.seen));
}

// The `live` folder changed (or the session just registered): the peer list is read afresh and,
// when it differs from the last one posted, posted for the side panel; false when the UI has gone.
bool peer_list_changed(const SettingsWatchPeers& peers, const session::AppEventSender& sender,
                       std::optional<std::vector<state::PeerPresence>>& last)
{
    std::string own_name;
    {
        const std::lock_guard lock(peers.hub->mutex);
        if (!peers.hub->registered || peers.hub->closed)
            return true;
        own_name = peers.hub->own.name;
    }
    std::vector<state::PeerPresence> list = state::peer_list_refresh(*peers.hub, platform::unix_time_millis());
    if (last && *last == list)
        return true;
    last = list;
    session::AppEventPeerLetter event;
    event.peer = std::move(own_name); // with a list: the session's own name among its peers
    event.presence = true;
    event.peers = std::make_shared<const std::vector<state::PeerPresence>>(std::move(list));
    return sender.post(std::move(event));
}

// The session's sid once it is registered among its peers; none before.
std::optional<std::string> peers_registered_sid(const SettingsWatchPeers& peers)
{
    const std::lock_guard lock(peers.hub->mutex);
    if (!peers.hub->registered || peers.hub->closed || peers.hub->sid.empty())
        return std::nullopt;
    return peers.hub->sid;
}

// Points the inbox and `live` entries at the session `sid` (adding them the first time), with
// their snapshots taken now.
void peers_watch_entries(std::vector<platform::WatchEntry>& entries, std::vector<platform::WatchSnapshot>& last,
                         const SettingsWatchPeers& peers, const std::string& sid)
{
    std::filesystem::path peers_dir;
    {
        const std::lock_guard lock(peers.hub->mutex);
        peers_dir = peers.hub->peers_dir;
    }
    const platform::WatchEntry inbox{(state::peer_mailbox_dir(peers_dir, sid) / "new").string(), "", WATCH_INBOX};
    const platform::WatchEntry live{(peers_dir / "live").string(), "", WATCH_LIVE};
    bool inbox_set = false;
    bool live_set = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == WATCH_INBOX) {
            entries[i] = inbox;
            last[i] = platform::watch_snapshot(inbox);
            inbox_set = true;
        } else if (entries[i].kind == WATCH_LIVE) {
            live_set = true;
        }
    }
    if (!inbox_set) {
        entries.push_back(inbox);
        last.push_back(platform::watch_snapshot(inbox));
    }
    if (!live_set) {
        entries.push_back(live);
        last.push_back(platform::watch_snapshot(live));
    }
}

// `dir` and every folder below it (no links followed), up to the bounds.
void ref_dirs_below(const std::filesystem::path& dir, size_t depth, std::vector<std::filesystem::path>& out)
{
    if (out.size() >= REF_DIRS_MAX)
        return;
    out.push_back(dir);
    if (depth == 0)
        return;
    for (const std::filesystem::path& below : state::subdirs(dir))
        ref_dirs_below(below, depth - 1, out);
}

// The work tree's folders, the git directory left out (its files are watched by their stamps,
// and the status refresh itself writes there); nothing outside a repository.
std::vector<std::filesystem::path> work_tree_dirs(const std::filesystem::path& project_dir)
{
    std::vector<std::filesystem::path> out;
    if (project_dir.empty())
        return out;
    Result<std::optional<state::RepoLocation>> found = state::git_repo_discover(project_dir);
    if (!found || !*found)
        return out;
    const std::filesystem::path git_dir = (*found)->git_dir.lexically_normal();
    const auto below = [&](const auto& self, const std::filesystem::path& dir, size_t depth) -> void {
        if (out.size() >= TREE_DIRS_MAX)
            return;
        out.push_back(dir);
        if (depth == 0)
            return;
        for (const std::filesystem::path& sub : state::subdirs(dir))
            if (sub.filename() != ".git" && sub.lexically_normal() != git_dir)
                self(self, sub, depth - 1);
    };
    below(below, (*found)->work_tree, TREE_DIRS_DEPTH);
    return out;
}

// Watches every folder of the work tree (a folder made since is taken in); true when one was
// watched for the first time.
bool watch_work_tree(platform::DirChanges& tree, const std::vector<std::filesystem::path>& dirs)
{
    const size_t placed = tree.placed();
    for (const std::filesystem::path& dir : dirs)
        (void)tree.add(dir.string());
    return tree.placed() != placed;
}

// The repository's files a checkout, commit, merge or fetch changes: local ones first, then the
// remote references; nothing outside a repository.
void git_watch_entries(std::vector<platform::WatchEntry>& entries, const std::filesystem::path& project_dir)
{
    if (project_dir.empty())
        return;
    Result<std::optional<state::RepoLocation>> found = state::git_repo_discover(project_dir);
    if (!found || !*found)
        return;
    const std::string git_dir = (*found)->git_dir.string();
    for (const char* name : {"HEAD", "index", "ORIG_HEAD", "MERGE_HEAD"})
        entries.push_back({git_dir, name, WATCH_GIT_LOCAL});
    entries.push_back({git_dir, "FETCH_HEAD", WATCH_GIT_REMOTE});
    entries.push_back({(*found)->common_dir.string(), "packed-refs", WATCH_GIT_LOCAL});
    std::vector<std::filesystem::path> heads;
    ref_dirs_below((*found)->common_dir / "refs" / "heads", REF_DIRS_DEPTH, heads);
    for (const std::filesystem::path& dir : heads)
        entries.push_back({dir.string(), "", WATCH_GIT_LOCAL});
    std::vector<std::filesystem::path> remotes;
    ref_dirs_below((*found)->common_dir / "refs" / "remotes", REF_DIRS_DEPTH, remotes);
    // The folder itself is left out: only a remote's own folders change with a fetch.
    for (size_t i = 1; i < remotes.size(); ++i)
        entries.push_back({remotes[i].string(), "", WATCH_GIT_REMOTE});
}

// The repository changed: the code index has files to check again (a local change), the git
// errand is asked for a fresh status, and a session among its peers follows its branch.
void git_changed(const SettingsWatchMore& more, const std::optional<SettingsWatchPeers>& peers, bool local)
{
    if (local && more.code_index)
        tools::code_index_note_write(more.code_index);
    if (more.git) {
        const std::lock_guard lock(more.git->lock);
        if (more.git->jobs)
            (void)more.git->jobs->push(tools::git::JobRefreshSoon{});
    }
    if (local && peers)
        (void)state::peer_branch_follow(*peers->hub, platform::unix_time_millis());
}

// Every folder whose change can change an entry's snapshot or the installed file is watched: a
// file's folder, a folder and the one above it, the folder a link's target is in now, the nearest
// existing one for what is not there.
// False when one could not be watched (the system's limit of watches): the period stays in force.
bool watch_folders(platform::DirChanges& changes, const std::vector<platform::WatchEntry>& entries,
                   const std::optional<agent::InstalledBuildWatch>& installed)
{
    bool all = true;
    for (const platform::WatchEntry& entry : entries) {
        const std::filesystem::path path = platform::watch_entry_path(entry);
        if (entry.name.empty())
            all = changes.add(path.string()) && all;
        all = changes.add(path.parent_path().string()) && all;
        // A link's snapshot is its target's: the folder of the file it names now is watched too,
        // so an edit there is seen after the link was pointed elsewhere (a target not there yet:
        // the nearest folder above it that is).
        std::error_code failed;
        if (entry.name.empty() || entry.kind == platform::WATCH_KIND_NO_LINKS ||
            !std::filesystem::is_symlink(path, failed))
            continue;
        std::filesystem::path target = std::filesystem::canonical(path, failed);
        if (failed) {
            target = std::filesystem::read_symlink(path, failed);
            if (failed)
                continue;
            if (target.is_relative())
                target = path.parent_path() / target;
        }
        all = changes.add(target.parent_path().string()) && all;
    }
    if (installed) {
        all = changes.add(installed->path.parent_path().string()) && all;
        std::error_code failed;
        const std::filesystem::path target = std::filesystem::canonical(installed->path, failed);
        if (!failed)
            all = changes.add(target.parent_path().string()) && all;
    }
    return all;
}

// Waits until the watched folders have been quiet for a short moment, or `most` passed.
void changes_settle(const platform::DirChanges& changes, std::chrono::milliseconds most)
{
    const std::chrono::milliseconds quiet = std::min(most, std::chrono::milliseconds(50));
    const auto until = std::chrono::steady_clock::now() + most;
    const int fds[1] = {changes.fd()};
    platform::FdReady ready[1]{};
    for (;;) {
        changes.drain();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        const Result<int> seen = platform::wait_readable(fds, ready, int(std::min(left, quiet).count()));
        if (!seen || *seen == 0)
            return;
    }
}

std::vector<platform::WatchSnapshot> snapshots(const std::vector<platform::WatchEntry>& entries)
{
    std::vector<platform::WatchSnapshot> out;
    for (const platform::WatchEntry& entry : entries)
        out.push_back(platform::watch_snapshot(entry));
    return out;
}

} // namespace

std::optional<agent::InstalledBuildWatch> installed_build_watch_for_session(const state::EnvSource& env)
{
    if (const std::optional<std::string> off = env.var("QUARNEL_NO_UPDATE"); off && !off->empty() && *off != "0")
        return std::nullopt;
    const std::optional<std::filesystem::path> exe = platform::current_exe_path();
    if (!exe)
        return std::nullopt;
    const std::optional<agent::FileIdentity> running = agent::file_identity(*exe);
    if (!running)
        return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    const agent::BuildStamp& own = agent::own_build_stamp();
    if (const std::optional<std::filesystem::path> data = state::data_dir_from_env(env)) {
        if (const std::optional<agent::InstallReceipt> receipt = agent::install_receipt_read(*data))
            candidates.push_back(receipt->link);
        candidates.push_back(agent::versions_dir(*data) / agent::stamp_dir_name(own) / agent::STORED_BUILD_NAME);
    }
    candidates.push_back(*exe);
    std::optional<agent::BuildStamp> stamp;
    if (!own.version.empty())
        stamp = own;
    return agent::installed_build_watch_new(candidates, *running, std::move(stamp), 0);
}

session::AppEventUpdateInstalled installed_build_event(const std::optional<agent::InstalledBuildNotice>& notice)
{
    if (!notice)
        return {};
    session::InstalledBuild build;
    build.version = notice->label;
    if (!notice->running_label.empty())
        build.running_version = notice->running_label;
    if (!notice->headline.empty())
        build.note = notice->headline;
    build.older = notice->older;
    build.reads_older_formats = notice->no_format;
    return session::AppEventUpdateInstalled{std::move(build)};
}

session::SettingsReloaded settings_read_for_reload(const std::filesystem::path& file, uint64_t generation)
{
    session::SettingsReloaded reloaded;
    reloaded.generation = generation;
    reloaded.read_at = std::chrono::steady_clock::now(); // before the read: it holds at least this
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        reloaded.file_present = false;
        return reloaded;
    }
    // The read the session makes after its own writes: a file that is not UTF-8 text is not used,
    // as neither the start nor the writer uses it.
    Result<std::optional<std::string>> text = state::settings_read_if_present(file.parent_path());
    agent::SettingsFileRead read;
    if (!text)
        read = Result<std::string>(std::unexpected(text.error()));
    else if (*text)
        read = Result<std::string>(std::move(**text));
    agent::SettingsLoadResult loaded = agent::settings_load_checked(read);
    switch (loaded.kind) {
    case agent::SettingsLoadResult::Kind::NoFile: // removed since the look above
        reloaded.file_present = false;
        return reloaded;
    case agent::SettingsLoadResult::Kind::Failed: // the session keeps its settings and says why
        reloaded.failure = std::move(loaded.failure);
        return reloaded;
    case agent::SettingsLoadResult::Kind::Loaded:
        break;
    }
    reloaded.settings = std::move(loaded.settings);
    reloaded.warnings = std::move(loaded.warnings);
    // As at start: the UI's copy keeps antigravity's effort apart from the model name.
    state::settings_migrate_antigravity_efforts(reloaded.settings);
    return reloaded;
}

std::function<void()> SettingsWatch::waker() const
{
    return [weak = std::weak_ptr<SettingsWatchShared>(m_shared)] {
        if (const std::shared_ptr<SettingsWatchShared> shared = weak.lock())
            watch_wake(*shared);
    };
}

SettingsWatch::~SettingsWatch()
{
    stop();
}

void SettingsWatch::stop(std::chrono::milliseconds limit)
{
    if (!m_shared)
        return;
    std::unique_lock guard(m_shared->lock);
    m_shared->stop = true;
    m_shared->changed.notify_all();
    if (m_shared->wake)
        (void)m_shared->wake->signal();
    m_shared->changed.wait_for(guard, limit, [&] { return m_shared->ended; });
    guard.unlock();
    m_shared.reset();
}

Result<SettingsWatch> settings_watch_start(const std::filesystem::path& config_dir, session::AppEventSender sender,
                                           std::chrono::milliseconds period, std::optional<SettingsWatchPeers> peers,
                                           SettingsWatchMore more)
{
    auto shared = std::make_shared<SettingsWatchShared>();
    // No wake counter: the watch looks on its period.
    if (Result<platform::WakeFd> wake = platform::WakeFd::create())
        shared->wake = std::move(*wake);
    std::vector<platform::WatchEntry> entries{{config_dir.string(), "settings.toml", WATCH_SETTINGS},
                                              {config_dir.string(), "permissions.toml", WATCH_PERMISSIONS},
                                              {config_dir.string(), "auth.json", WATCH_ACCOUNTS},
                                              {config_dir.string(), "models.toml", WATCH_ACCOUNTS}};
    if (!more.project_dir.empty())
        entries.push_back({(more.project_dir / ".quarnel").string(), "permissions.toml", WATCH_PERMISSIONS});
    if (more.codex_config)
        entries.push_back(
            {more.codex_config->parent_path().string(), more.codex_config->filename().string(), WATCH_CODEX});
    if (peers && (!peers->hub || !peers->seen))
        peers.reset();
    platform::watch_expand_links(entries);
    // The repository's files are plain git files, read where they are; a session among its peers
    // follows the repository of its own folder.
    std::filesystem::path repository_dir = more.project_dir;
    if (repository_dir.empty() && peers) {
        const std::lock_guard lock(peers->hub->mutex);
        repository_dir = peers->hub->working_dir;
    }
    git_watch_entries(entries, repository_dir);
    const std::filesystem::path file = config_dir / "settings.toml";
    // The first stamps are taken here, before the thread starts: what the session reads after this
    // call (the git errand's first status among it) is then either the state they stamp or seen as
    // a change, however late the thread gets to its first look.
    std::vector<platform::WatchSnapshot> first = snapshots(entries);
    auto body = [shared, repository_dir, sender = std::move(sender), entries, file, config_dir, period, peers = std::move(peers),
                 more = std::move(more), first = std::move(first)]() mutable {
        // The installed file is examined on every cycle: one look at its metadata, its stamp read
        // only when that changed.
        std::optional<agent::InstalledBuildWatch> installed = std::move(more.installed_build);
        if (more.memory) {
            // A memory file written between the session's set-up and now is taken in.
            const Result<bool> reloaded = more.memory->with_facts([](std::span<const tools::MemoryFact>) {});
            if (reloaded && *reloaded)
                more.memory->notify();
        }
        if (more.wake_at)
            app::schedule_wake_signal_set(*more.wake_at, [shared] { watch_wake(*shared); });
        // With the system's word on folder changes the watch looks only after one (or a wake, or
        // the scheduler's time), so an idle session's watch sleeps; without it, on its period.
        std::optional<platform::DirChanges> changes;
        if (shared->wake)
            if (Result<platform::DirChanges> opened = platform::DirChanges::open())
                changes = std::move(*opened);
        if (changes)
            (void)watch_folders(*changes, entries, installed);
        // The work tree's own folders, apart: a change there only asks for a fresh status.
        std::optional<platform::DirChanges> tree;
        if (changes && more.git && !repository_dir.empty())
            if (Result<platform::DirChanges> opened = platform::DirChanges::open()) {
                tree = std::move(*opened);
                (void)watch_work_tree(*tree, work_tree_dirs(repository_dir));
            }
        std::vector<platform::WatchSnapshot> last = std::move(first);
        // The rules are read once at the start, after the first stamps: an edit made meanwhile is
        // either in that read or seen as a change.
        bool running = sender.post(session::AppEventSettingsChanged{session::SettingsWritten{}});
        // The Codex home's limits as they stand at the start.
        if (running && more.codex_limits)
            running = sender.post(session::AppEventSettingsChanged{more.codex_limits()});
        uint64_t generation = 0;
        // An edit between the session's read of settings.toml and this first look would
        // otherwise never be seen: the stamps taken here already hold it.
        if (running && more.settings_as_read)
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].kind == WATCH_SETTINGS && entries[i].name == "settings.toml" &&
                    !(last[i] == *more.settings_as_read)) {
                    running = sender.post(session::AppEventSettingsChanged{settings_read_for_reload(file, ++generation)});
                    break;
                }
        bool peers_due = false;
        bool live_due = false;
        bool tree_due = false;
        std::optional<std::vector<state::PeerPresence>> last_peers;
        // The session registers (and gets its mailbox) after the watch starts: the inbox and the
        // `live` folder join the list once it has.
        std::string watched_sid;
        // The first stamps were taken before the folders were watched: the first turn looks at once.
        bool first_look = true;
        // What the peers were last told of the inbox's follow.
        bool inbox_followed = false;
        const auto inbox_follow_tell = [&](bool followed) {
            if (followed == inbox_followed || !peers || !peers->mailbox_followed)
                return;
            inbox_followed = followed;
            peers->mailbox_followed(followed);
        };
        while (running) {
            if (peers) {
                if (std::optional<std::string> sid = peers_registered_sid(*peers); sid && *sid != watched_sid) {
                    watched_sid = *sid;
                    peers_watch_entries(entries, last, *peers, watched_sid);
                    // A checkout between the registration and the first stamps is not missed.
                    (void)state::peer_branch_follow(*peers->hub, platform::unix_time_millis());
                    peers_due = live_due = true;
                }
            }
            if (peers_due && !peers_changed(*peers, sender))
                break;
            if (live_due && !peer_list_changed(*peers, sender, last_peers))
                break;
            if (changes) {
                // Until a watched folder changes, a wake, or the scheduler's wake time. A folder
                // watched for the first time (an entry added, a folder made) may have changed
                // since its stamps were taken, before anything would tell: it is looked at now.
                const size_t placed = changes->placed();
                const bool all_watched = watch_folders(*changes, entries, installed);
                int timeout_ms =
                    all_watched ? -1 : int(std::min<int64_t>(period.count(), std::numeric_limits<int>::max()));
                // The inbox joins the list with the registration; from then on a letter ends the wait.
                inbox_follow_tell(all_watched && !watched_sid.empty());
                if (std::exchange(first_look, false) || changes->placed() != placed)
                    timeout_ms = 0;
                if (more.wake_at)
                    if (const int64_t at = more.wake_at->time.load(); at > 0) {
                        const int wake_ms = int(std::clamp<int64_t>(at * 1000 - int64_t(platform::unix_time_millis()),
                                                                    0, std::numeric_limits<int>::max()));
                        timeout_ms = timeout_ms < 0 ? wake_ms : std::min(timeout_ms, wake_ms);
                    }
                bool asked = false;
                tree_due = false;
                {
                    const std::lock_guard guard(shared->lock);
                    if (shared->stop)
                        break;
                    asked = std::exchange(shared->wake_changed, false);
                }
                if (!asked) {
                    const int fds[3] = {changes->fd(), shared->wake->fd(), tree ? tree->fd() : -1};
                    platform::FdReady ready[3]{};
                    (void)platform::wait_readable(std::span<const int>(fds, tree ? 3 : 2),
                                                  std::span<platform::FdReady>(ready, tree ? 3 : 2), timeout_ms);
                    // A file written in place is looked at once its writer is done: the folder
                    // stays quiet a moment (a period at most), as a look on the period would
                    // mostly have found it.
                    if (ready[0] == platform::FdReady::Readable)
                        changes_settle(*changes, period);
                    if (tree && ready[2] == platform::FdReady::Readable) {
                        changes_settle(*tree, period);
                        tree_due = true;
                        (void)watch_work_tree(*tree, work_tree_dirs(repository_dir));
                    }
                }
                changes->drain();
                (void)shared->wake->drain();
                const std::lock_guard guard(shared->lock);
                if (shared->stop)
                    break;
                shared->wake_changed = false;
            } else {
                // The scheduler's wake time shortens the wait; a new one wakes it at once.
                std::chrono::milliseconds wait = period;
                if (more.wake_at)
                    if (const int64_t at = more.wake_at->time.load(); at > 0) {
                        const int64_t left = at * 1000 - int64_t(platform::unix_time_millis());
                        wait = std::min(wait, std::chrono::milliseconds(std::max<int64_t>(left, 0)));
                    }
                std::unique_lock guard(shared->lock);
                if (shared->changed.wait_for(guard, wait, [&] { return shared->stop || shared->wake_changed; }) &&
                    shared->stop)
                    break;
                shared->wake_changed = false;
            }
            if (more.wake_at && app::schedule_wake_take_due(*more.wake_at, int64_t(platform::unix_time_millis() / 1000)) &&
                !sender.post(session::AppEventSchedulerTick{}))
                break;
            std::vector<platform::WatchSnapshot> now = snapshots(entries);
            bool settings_due = false;
            bool permissions_due = false;
            bool accounts_due = false;
            bool git_local_due = false;
            bool git_remote_due = false;
            bool codex_due = false;
            peers_due = live_due = false;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (now[i] == last[i])
                    continue;
                switch (entries[i].kind) {
                case WATCH_SETTINGS: settings_due = true; break;
                case WATCH_PERMISSIONS: permissions_due = true; break;
                case WATCH_ACCOUNTS: accounts_due = true; break;
                case WATCH_GIT_LOCAL: git_local_due = true; break;
                case WATCH_GIT_REMOTE: git_remote_due = true; break;
                // The Codex config.toml counts as the settings, and its limits are read again.
                case WATCH_CODEX: settings_due = codex_due = true; break;
                case WATCH_LIVE: peers_due = live_due = true; break;
                default: peers_due = true; break;
                }
            }
            last = std::move(now);
            if (installed)
                if (std::optional<std::optional<agent::InstalledBuildNotice>> news = agent::installed_build_check(*installed))
                    if (!sender.post(installed_build_event(*news)))
                        break;
            if (git_local_due || git_remote_due || tree_due)
                git_changed(more, peers, git_local_due || tree_due);
            // The worker reads both rule files again before its next check.
            if (permissions_due && !sender.post(session::AppEventSettingsChanged{session::SettingsWritten{}}))
                break;
            if (accounts_due
                && !sender.post(session::AppEventSettingsChanged{
                    session::SettingsCatalog{accounts::models_catalog_read_or_empty(config_dir)}}))
                break;
            if (codex_due && more.codex_limits && !sender.post(session::AppEventSettingsChanged{more.codex_limits()}))
                break;
            if (!settings_due)
                continue;
            if (!sender.post(session::AppEventSettingsChanged{settings_read_for_reload(file, ++generation)}))
                break;
        }
        inbox_follow_tell(false);
        std::lock_guard guard(shared->lock);
        shared->ended = true;
        shared->changed.notify_all();
    };
    QUARNEL_TRY(platform::thread_start_detached("quarnel-watch", platform::THREAD_STACK_USUAL, std::move(body)));
    SettingsWatch watch;
    watch.m_shared = std::move(shared);
    return watch;
}

} // namespace quarnel::tui
