// state/fs/file_lock.h: exclusive advisory locks on whole files between processes and threads,
// waited for by polling until a deadline; a FileLock belongs to one thread at a time.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::state {

// The guard of one held lock; dropping it releases the lock. It holds no descriptor when the
// file system does not implement locking: the caller then goes on without mutual exclusion.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(platform::Fd file) : m_file(std::move(file)) {}
    ~FileLock() { release(); }
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Unlocks and closes; unlock errors are ignored. Later calls do nothing.
    void release();

private:
    platform::Fd m_file;
};

// Takes an exclusive lock on the whole open file (read and write access), consuming it. Polls
// from 2 ms, doubling up to a cap of wait/100 clamped to 2..50 ms, until `wait_seconds` have
// passed; there is always one attempt at the deadline, and a wait of 0 makes exactly one. A
// lock still held then gives the TimedOut error "{name} is being written by another quarnel:
// try again".
Result<FileLock> file_lock_wait(platform::Fd file, std::string_view name, uint64_t wait_seconds);

// Takes the named lock standing for `key_path` (which must exist): the file
// locks/{lock_name_for_key}.lock in the data directory, created empty when missing and never
// written or deleted. `name` is used only in the time-out message.
Result<FileLock> data_lock_acquire(const std::filesystem::path& key_path, std::string_view name,
                                   uint64_t wait_seconds);

// Releases the lock and closes its file: the same as dropping the guard.
void file_lock_release(FileLock lock);

// The time-out text for a lock named `name`.
std::string lock_busy_message(std::string_view name);

} // namespace quarnel::state
