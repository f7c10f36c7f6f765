// tools/files/path_locks.h: one lock per file on disk, so that two `write` or `edit` calls of a
// batch that change the same file run one after the other; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace quarnel::tools {

// The path a change lands on: links followed as far as the file (or its directory) exists,
// then normalised, so two spellings or a link and its target share one lock.
std::filesystem::path change_lock_key(const std::filesystem::path& path);

// Holds the file's lock while alive. The lock lives as long as someone holds or waits for it.
class PathLockGuard {
public:
    explicit PathLockGuard(const std::filesystem::path& path);
    PathLockGuard(const PathLockGuard&) = delete;
    PathLockGuard& operator=(const PathLockGuard&) = delete;

private:
    std::shared_ptr<std::mutex> m_mutex;
    std::unique_lock<std::mutex> m_lock;
};

} // namespace quarnel::tools
