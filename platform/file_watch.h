// platform/file_watch.h: cheap snapshots that tell whether watched files or directories changed,
// polled by the background threads that also wait on a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::platform {

// A watched place: `directory` joined with `name` (empty: the directory itself; absolute: it
// replaces the directory). `kind` (0..15) is the owner's grouping; several entries may share one.
struct WatchEntry {
    std::string directory;
    std::string name;
    uint8_t kind = 0;
};

// Missing, or present with the last-write time and a size: a file's length, or for the directory
// itself the number of items a listing yields (0 when it cannot be listed).
struct WatchSnapshot {
    bool present = false;
    int64_t modified_ns = 0;
    uint64_t size = 0;
    bool operator==(const WatchSnapshot& other) const
    {
        return present == other.present && (!present || (modified_ns == other.modified_ns && size == other.size));
    }
};

// Entries of this kind are never followed through links.
inline constexpr uint8_t WATCH_KIND_NO_LINKS = 8;
// The change-mask bit the watch loops use for "the deadline passed".
inline constexpr uint16_t WATCH_DEADLINE_BIT = 0x80;

// The path an entry names.
std::string watch_entry_path(const WatchEntry& entry);

// Appends, after all the old entries, one entry per named entry (kind other than 8) that is a
// symbolic link: its resolved target as an absolute name under the target's parent, same kind.
// Targets are taken as the bytes the system gives: Linux paths need not be UTF-8.
void watch_expand_links(std::vector<WatchEntry>& entries);

// The entry's snapshot, following links.
WatchSnapshot watch_snapshot(const WatchEntry& entry);

// Folders watched for changes of what they hold (inotify): `fd` turns readable after an entry
// was created, written, touched, renamed or removed, or the folder itself went, until `drain`.
// The watcher still decides by its snapshots; this only says when to take them.
class DirChanges {
public:
    static Result<DirChanges> open();
    int fd() const { return m_fd.get(); }
    // Watches the folder `path`, or the nearest folder above it that exists (so that its making
    // is seen); false when none could be watched. A folder watched already keeps its one watch.
    bool add(const std::string& path);
    // How many watches were ever placed: it grows when a folder is watched for the first time
    // (or again after it was made anew), whose changes before that were not told.
    size_t placed() const { return m_watches.size(); }
    void drain() const;

private:
    explicit DirChanges(Fd fd) : m_fd(std::move(fd)) {}
    Fd m_fd;
    std::vector<int> m_watches; // ascending
};

} // namespace quarnel::platform
