// platform/wait_fds.h: descriptors a thread waits on: a wake counter other threads signal, the
// window-resize signal as a readable descriptor, and a wait on several of them; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <span>

namespace quarnel::platform {

// An event counter (eventfd): `signal` from any thread makes `fd` readable until `drain`.
class WakeFd {
public:
    static Result<WakeFd> create();
    int fd() const { return m_fd.get(); }
    // Async-signal-safe; answers whether the signal was recorded.
    bool signal() const;
    // Resets the counter; answers whether it was signalled.
    bool drain() const;

private:
    explicit WakeFd(Fd fd) : m_fd(std::move(fd)) {}
    Fd m_fd;
};

// A descriptor that turns readable after each SIGWINCH, until drained. The signal is taken by a
// handler that signals a wake counter rather than by a signalfd: a signalfd sees the signal
// only when every thread blocks it, and threads started before the UI (the signal thread) do
// not. One at a time per process; dropping it puts the default disposition back.
class ResizeSignal {
public:
    static Result<ResizeSignal> open();
    ~ResizeSignal();
    ResizeSignal(ResizeSignal&& other) noexcept;
    ResizeSignal& operator=(ResizeSignal&&) = delete;
    int fd() const { return m_wake.fd(); }
    bool drain() const { return m_wake.drain(); }

private:
    explicit ResizeSignal(WakeFd wake) : m_wake(std::move(wake)) {}
    WakeFd m_wake;
    bool m_owner = true;
};

// What a wait saw on one descriptor.
enum class FdReady : uint8_t { None, Readable, Closed };

// Waits until one of `fds` is readable or closed (hang-up, error), or `timeout_ms` passed (-1:
// no limit); fills `ready` (same length) and answers how many are not None. EINTR waits again.
Result<int> wait_readable(std::span<const int> fds, std::span<FdReady> ready, int timeout_ms);

// Whether nothing is left to read on `fd` and nothing more will come: a pipe or terminal hung up
// with nothing left in it, a socket whose peer shut its sending side with nothing left in it, a
// regular file read to its end. Neither reads nor waits; false when it cannot tell.
bool fd_input_exhausted(int fd);

} // namespace quarnel::platform
