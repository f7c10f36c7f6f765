// platform/file_watch.cpp: stat snapshots, link targets and posted notes of the watch loops.
#include "platform/file_watch.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace quarnel::platform {

namespace {

// Reads the whole listing, so a snapshot's cost grows with the directory; the stream is closed on
// return.
uint64_t directory_items(const std::string& path)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir)
        return 0;
    uint64_t count = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..")
            ++count;
    }
    return count;
}

} // namespace

// Joins without doubling a slash: "/a" and "b" give "/a/b", "/" and "b" give "/b". An empty
// directory leaves the name relative.
std::string watch_entry_path(const WatchEntry& entry)
{
    if (entry.name.empty())
        return entry.directory;
    if (entry.name.front() == '/')
        return entry.name;
    if (entry.directory.empty() || entry.directory.back() == '/')
        return entry.directory + entry.name;
    return entry.directory + "/" + entry.name;
}

void watch_expand_links(std::vector<WatchEntry>& entries)
{
    // Fixed before the loop so that appended targets are not expanded in turn; realpath has
    // already followed the whole chain of links.
    const size_t old = entries.size();
    for (size_t i = 0; i < old; ++i) {
        if (entries[i].name.empty() || entries[i].kind == WATCH_KIND_NO_LINKS)
            continue;
        const std::string path = watch_entry_path(entries[i]);
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode))
            continue;
        std::unique_ptr<char, void (*)(void*)> target(::realpath(path.c_str(), nullptr), ::free);
        // A dangling link or a loop has no resolved path and gets no extra entry.
        if (!target)
            continue;
        const std::string resolved = target.get();
        const size_t slash = resolved.rfind('/');
        if (slash == std::string::npos || resolved.size() == 1)
            continue;
        const uint8_t kind = entries[i].kind;
        // A target "/srv/x/a" is stored with directory "/srv/x" and the full path as its name,
        // which watch_entry_path then returns alone; "/a" has its slash at 0 and gets directory
        // "/".
        entries.push_back({slash == 0 ? "/" : resolved.substr(0, slash), resolved, kind});
    }
}

WatchSnapshot watch_snapshot(const WatchEntry& entry)
{
    const std::string path = watch_entry_path(entry);
    struct stat facts {};
    // Every stat failure, not only a missing file, gives the absent snapshot, and two absent
    // snapshots compare equal.
    if (::stat(path.c_str(), &facts) != 0)
        return {};
    WatchSnapshot snapshot;
    snapshot.present = true;
    snapshot.modified_ns = static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
    snapshot.size = entry.name.empty() ? directory_items(path) : static_cast<uint64_t>(facts.st_size);
    return snapshot;
}

Result<DirChanges> DirChanges::open()
{
    // Non-blocking mode is what lets drain stop: reading an empty queue fails instead of waiting.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("inotify_init1", errno));
    return DirChanges(Fd(fd));
}

bool DirChanges::add(const std::string& path)
{
    // With IN_ONLYDIR a path that names a file fails with ENOTDIR, which moves the search to its
    // parent.
    constexpr uint32_t CHANGES = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    std::string folder = path;
    while (!folder.empty()) {
        if (const int watch = ::inotify_add_watch(m_fd.get(), folder.c_str(), CHANGES); watch >= 0) {
            // The kernel returns the same number for a folder already watched, so two paths that
            // fall back to one parent add a single element and placed() does not grow.
            const auto at = std::lower_bound(m_watches.begin(), m_watches.end(), watch);
            if (at == m_watches.end() || *at != watch)
                m_watches.insert(at, watch);
            return true;
        }
        // Only a folder that is not there (or not a folder) sends the look one level up.
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        // Trailing slashes are skipped before cutting: "/a/b/" becomes "/a", then "/". At "/"
        // itself, or a relative name without a slash, nothing is left to try.
        const size_t last = folder.find_last_not_of('/');
        const size_t slash = last == std::string::npos ? std::string::npos : folder.rfind('/', last);
        if (slash == std::string::npos)
            return false;
        folder.resize(slash == 0 ? 1 : slash);
    }
    return false;
}

void DirChanges::drain() const
{
    // The events are discarded unread. The buffer must hold at least one event with the longest
    // file name, or read would fail and leave the queue full.
    alignas(inotify_event) char buffer[4096];
    while (::read(m_fd.get(), buffer, sizeof buffer) > 0) {
    }
}

} // namespace quarnel::platform
