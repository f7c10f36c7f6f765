/*
 * Gives callers that change the same file one shared mutex, found through a process-wide table
 * keyed by the resolved path. The table holds weak pointers and the guards own the mutexes. The
 * table's own lock is released before a guard waits for its file, so a long change to one file
 * does not hold up the others.
 */
#include "tools/files/path_locks.h"

#include "platform/file.h"

#include <map>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

struct PathLockTable {
    std::mutex lock;
    std::map<fs::path, std::weak_ptr<std::mutex>> locks;
};

PathLockTable& path_lock_table()
{
    static PathLockTable table;
    return table;
}

std::shared_ptr<std::mutex> path_mutex(const fs::path& key)
{
    PathLockTable& table = path_lock_table();
    std::lock_guard guard(table.lock);
    // Drop the entries nobody holds any more, so the table stays as small as the live locks.
    for (auto it = table.locks.begin(); it != table.locks.end();)
        it = it->second.expired() ? table.locks.erase(it) : std::next(it);
    std::weak_ptr<std::mutex>& slot = table.locks[key];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

} // namespace

fs::path change_lock_key(const fs::path& path)
{
    const fs::path normal = path.lexically_normal();
    if (auto canonical = platform::canonical_path(normal))
        return *canonical;
    // For a file that does not resolve, such as one about to be created, the directory is resolved
    // and the name put back.
    if (auto dir = platform::canonical_path(normal.parent_path()))
        return *dir / normal.filename();
    return normal;
}

// m_mutex is declared before m_lock, so it is set first and destroyed last: the mutex is unlocked
// before its owner lets go.
PathLockGuard::PathLockGuard(const fs::path& path) : m_mutex(path_mutex(change_lock_key(path))), m_lock(*m_mutex) {}

} // namespace quarnel::tools
