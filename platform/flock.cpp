/*
 * Makes non-blocking flock calls and sorts their errno into outcomes a caller can act on, keeping
 * other failures as errors; the exclusive and shared forms differ only in the mode they pass down.
 */
#include "platform/flock.h"

#include <cerrno>
#include <sys/file.h>

namespace quarnel::platform {

namespace {

Result<LockTry> try_lock(const Fd& file, int how)
{
    for (;;) {
        if (::flock(file.get(), how | LOCK_NB) == 0)
            return LockTry::Locked;
        switch (errno) {
        case EINTR:
            // Repeats the enclosing for loop, as a switch has no continue of its own.
            continue;
        case EWOULDBLOCK:
            return LockTry::Busy;
        case ENOSYS:
        case EOPNOTSUPP:
            return LockTry::NotSupported;
        default:
            return std::unexpected(Error::from_errno("lock", errno));
        }
    }
}

} // namespace

Result<LockTry> try_lock_exclusive(const Fd& file) { return try_lock(file, LOCK_EX); }

Result<LockTry> try_lock_shared(const Fd& file) { return try_lock(file, LOCK_SH); }

void unlock(const Fd& file)
{
    ::flock(file.get(), LOCK_UN);
}

} // namespace quarnel::platform
