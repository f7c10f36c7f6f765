// platform/flock.h: whole-file advisory locks between open descriptions (flock); any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::platform {

enum class LockTry {
    Locked,       // the lock is now held through this descriptor
    Busy,         // another open description holds it
    NotSupported, // the file system does not implement locking
};

// One non-blocking attempt at an exclusive lock on the whole file. Locks belong to the open
// file description, so two opens of one file conflict even inside one process, and closing
// the descriptor releases the lock.
Result<LockTry> try_lock_exclusive(const Fd& file);
// The same for a shared lock: Busy only while another description holds the file exclusively.
Result<LockTry> try_lock_shared(const Fd& file);

// Releases the lock held through the descriptor; errors are ignored.
void unlock(const Fd& file);

} // namespace quarnel::platform
