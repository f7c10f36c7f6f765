// platform/spawn_signals.h: child processes start with the default signal state; used only by
// the platform's process spawning, any thread.
#pragma once

#include <spawn.h>

namespace quarnel::platform {

// The program blocks SIGINT and SIGTERM in every thread and ignores SIGPIPE; a child would
// inherit both across exec. This sets the spawn attributes so that the child starts with an
// empty signal mask and SIGINT, SIGTERM and SIGPIPE at their default actions. Returns the
// first error of the posix_spawnattr calls, or 0.
int spawn_attr_default_signals(posix_spawnattr_t* attr);

} // namespace quarnel::platform
