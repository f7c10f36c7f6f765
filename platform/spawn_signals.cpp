#include "platform/spawn_signals.h"

#include <csignal>

namespace quarnel::platform {

int spawn_attr_default_signals(posix_spawnattr_t* attr)
{
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    short flags = 0;
    if (int rc = ::posix_spawnattr_getflags(attr, &flags))
        return rc;
    if (int rc = ::posix_spawnattr_setflags(attr, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)))
        return rc;
    if (int rc = ::posix_spawnattr_setsigmask(attr, &none))
        return rc;
    return ::posix_spawnattr_setsigdefault(attr, &defaults);
}

} // namespace quarnel::platform
