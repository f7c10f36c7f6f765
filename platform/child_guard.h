// platform/child_guard.h: the process groups of started children tied to the program's life. On
// the first tie a small guard process is forked; it holds the only read end of a pipe that the
// program alone writes. When the program ends in any way, SIGKILL included, the pipe closes and
// the guard kills every group still tied, then exits. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarnel::platform {

// Ties the group `pgid` (a child that leads its own group) to the program's life; starts the
// guard on first use. Without a guard (it could not be started) nothing is tied.
void child_group_tie(uint32_t pgid);

// Starts the guard when none was tried yet. Called before a child starts, so that its tie right
// after costs no fork: a program killed while that fork ran would leave the child untied.
void child_guard_start();

// Unties a group found empty, so that its number, once reused, is never killed. Never starts
// the guard.
void child_group_untie(uint32_t pgid);

// The guard's pid while it runs; 0 before it starts and once it is gone. Only the guard's own
// code sets it.
inline std::atomic<uint32_t> child_guard_running_pid{0};

} // namespace quarnel::platform
