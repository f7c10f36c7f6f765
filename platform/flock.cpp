#include "platform/flock.h"

#include <cerrno>
#include <sys/file.h>

namespace quarnel::platform {

Result<LockTry> try_lock_exclusive(const Fd& file)
{
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            return LockTry::Locked;
        switch (errno) {
        case EINTR:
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

void unlock(const Fd& file)
{
    ::flock(file.get(), LOCK_UN);
}

} // namespace quarnel::platform
