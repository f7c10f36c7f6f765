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

// A started thread that can be waited for; dropping it unjoined detaches the thread.
class JoinableThread {
public:
    JoinableThread() = default;
    JoinableThread(JoinableThread&& other) noexcept;
    JoinableThread& operator=(JoinableThread&& other) noexcept;
    ~JoinableThread();
    bool joinable() const { return m_started; }
    // Waits for the thread's end; nothing when it was never started or already joined.
    void join();

private:
    friend Result<JoinableThread> thread_start_joinable(size_t, std::move_only_function<void()>);
    unsigned long m_thread = 0;
    bool m_started = false;
};

// Starts `body` on a new unnamed, joinable thread with a stack of `stack_size` bytes.
Result<JoinableThread> thread_start_joinable(size_t stack_size, std::move_only_function<void()> body);

// Calls `each(i)` once for every `i` below `count`, spread over the calling thread and at most
// `threads - 1` helpers with stacks of `stack_size` bytes, and returns when every call is over.
// When the system refuses a helper, the threads already there do what is left.
void run_spread(size_t count, size_t threads, size_t stack_size, const std::function<void(size_t)>& each);

// The stack the terminal UI's long-lived workers get: a little under the 2 MiB of the others.
inline constexpr size_t UI_WORKER_STACK = 1966080;

// Starts one of the terminal UI's workers (session worker, planning threads, maintenance
// workers) on a UI_WORKER_STACK stack. The system refusing a thread is fatal: "failed to spawn
// thread" with its error.
JoinableThread tui_spawn_thread(std::move_only_function<void()> body);

// The stack of the background threads the terminal UI starts for one piece of work (errands,
// council, recap, books, side questions): the process's default of 2 MiB.
inline constexpr size_t BACKGROUND_THREAD_STACK = 2097152;
// The stack a std::thread gets under the usual 8 MiB limit, for threads that need no less.
inline constexpr size_t THREAD_STACK_USUAL = 8u << 20;

} // namespace quarnel::platform
