/*
 * Serialises processes through locks on open files, polled until a deadline. data_lock_acquire
 * turns a path into a lock file under the data directory and hands the open descriptor to
 * file_lock_wait, which returns it inside a FileLock once the lock is held. The guard then owns
 * the descriptor, and release unlocks before closing.
 */
#include "state/fs/file_lock.h"

#include "state/fs/dirs.h"
#include "state/fs/path_key.h"
#include "text/unicode_lower.h"
#include "platform/flock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace quarnel::state {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up before the other is taken over. Without the self check,
        // assigning a guard to itself would drop its own lock.
        release();
        m_file = std::move(other.m_file);
    }
    return *this;
}

void FileLock::release()
{
    if (!m_file.valid())
        return;
    platform::unlock(m_file);
    (void)m_file.close();
}

std::string lock_busy_message(std::string_view name)
{
    std::string text(name);
    text += " is being written by another quarnel: try again";
    return text;
}

Result<FileLock> file_lock_wait(platform::Fd file, std::string_view name, uint64_t wait_seconds)
{
    // Waits beyond a century are the same as a century, and keep the clock arithmetic in range.
    const uint64_t seconds = std::min<uint64_t>(wait_seconds, 100ull * 365 * 24 * 3600);
    const auto start = steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    // A wait of 1 s gives a cap of 10 ms, so the sleeps run 2, 4, 8, 10, 10 ms; a wait of 60 s
    // gives 600 ms, cut to 50 ms.
    const nanoseconds cap = std::clamp<nanoseconds>(std::chrono::seconds(seconds) / 100,
                                                    milliseconds(2), milliseconds(50));
    nanoseconds step = milliseconds(2);
    for (;;) {
        auto attempt = platform::try_lock_exclusive(file);
        if (!attempt)
            return std::unexpected(attempt.error()); // the file closes with `file`
        switch (*attempt) {
        case platform::LockTry::Locked:
            return FileLock(std::move(file));
        case platform::LockTry::NotSupported:
            return FileLock();
        case platform::LockTry::Busy:
            break;
        }
        // The time is read after the failed attempt and the sleep is cut to what remains, so the
        // loop tries once more at the deadline before it reports the time-out.
        const auto now = steady_clock::now();
        if (now >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, lock_busy_message(name), EWOULDBLOCK));
        std::this_thread::sleep_for(std::min<nanoseconds>(step, deadline - now));
        step = std::min<nanoseconds>(step * 2, cap);
    }
}

Result<FileLock> data_lock_acquire(const fs::path& key_path, std::string_view name,
                                   uint64_t wait_seconds)
{
    const fs::path folder = QUARNEL_TRY(data_dir()) / "locks";
    // Resolved before the folder is created, so a key path that fails here leaves no new directory
    // behind.
    const fs::path canonical = QUARNEL_TRY(platform::canonical_path(key_path));
    const std::string key = text::unicode_lowercase(canonical.native());
    QUARNEL_TRY(platform::create_directories(folder, 0700));
    platform::Fd file =
        QUARNEL_TRY(platform::open_read_write_create(folder / (lock_name_for_key(key) + ".lock")));
    return file_lock_wait(std::move(file), name, wait_seconds);
}

void file_lock_release(FileLock lock)
{
    lock.release();
}

} // namespace quarnel::state
