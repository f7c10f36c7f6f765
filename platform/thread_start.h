// platform/thread_start.h: a detached, named thread with a stack of a given size (std::thread
// cannot set one); any thread may start one.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.h"

namespace quarnel::platform {

// Starts `body` on a new detached thread named `name` (cut to the system's 15 bytes) with a
// stack of `stack_size` bytes (at least the system's least). An error, and `body` dropped
// unrun, when the system refuses the thread.
Result<void> thread_start_detached(std::string_view name, size_t stack_size, std::move_only_function<void()> body);

// The stack a std::thread gets under the usual 8 MiB limit, for threads that need no less.
inline constexpr size_t THREAD_STACK_USUAL = 8u << 20;

} // namespace quarnel::platform
