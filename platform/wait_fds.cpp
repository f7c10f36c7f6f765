/*
 * Turns events into readable descriptors and waits on them with poll. WakeFd wraps a non-blocking
 * eventfd whose counter is raised by signal and reset by drain. ResizeSignal builds on it: a
 * process-wide slot holds the descriptor number, the SIGWINCH handler writes to it, and the object
 * that claimed the slot gives it back when destroyed. Separately, wait_readable reports the state
 * of several descriptors, and fd_input_exhausted asks without waiting whether one has reached its
 * end.
 */
#include "platform/wait_fds.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarnel::platform {

Result<WakeFd> WakeFd::create()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return std::unexpected(Error::from_errno("eventfd", errno));
    return WakeFd(Fd(fd));
}

bool WakeFd::signal() const
{
    // Code interrupted by a signal handler may be about to read errno, so the value is put back.
    const int saved_errno = errno;
    const uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(m_fd.get(), &one, sizeof one);
    while (n < 0 && errno == EINTR);
    // A full counter (EAGAIN) is still signalled.
    const bool ok = n == sizeof one || (n < 0 && errno == EAGAIN);
    errno = saved_errno;
    return ok;
}

bool WakeFd::drain() const
{
    uint64_t count = 0;
    ssize_t n;
    do
        n = ::read(m_fd.get(), &count, sizeof count);
    while (n < 0 && errno == EINTR);
    // The read returns the whole count and sets it to 0, so three signals need one drain. With
    // nothing signalled the non-blocking read fails and the answer is false.
    return n == sizeof count && count > 0;
}

namespace {

// The handler receives no context, so the descriptor reaches it through this global; -1 means the
// slot is free.
std::atomic<int> RESIZE_WAKE_FD{-1};

void on_resize_signal(int)
{
    const int fd = RESIZE_WAKE_FD.load();
    if (fd < 0)
        return;
    const int saved_errno = errno;
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
    errno = saved_errno;
}

} // namespace

Result<ResizeSignal> ResizeSignal::open()
{
    WakeFd wake = QUARNEL_TRY(WakeFd::create());
    int expected = -1;
    // The exchange succeeds only from -1, so a second open fails and leaves the first owner's slot
    // untouched. The slot is filled before the handler is installed, so the first signal already
    // finds a descriptor.
    if (!RESIZE_WAKE_FD.compare_exchange_strong(expected, wake.fd()))
        return std::unexpected(Error(ErrorKind::AlreadyExists, "the window-resize signal is already taken"));
    struct sigaction action = {};
    action.sa_handler = on_resize_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, nullptr) != 0) {
        const int err = errno;
        // Gives the slot back, or later opens would find it taken. errno is copied beforehand.
        RESIZE_WAKE_FD.store(-1);
        return std::unexpected(Error::from_errno("sigaction SIGWINCH", err));
    }
    return ResizeSignal(std::move(wake));
}

ResizeSignal::ResizeSignal(ResizeSignal&& other) noexcept : m_wake(std::move(other.m_wake))
{
    // The moved-from object must not reset the signal or the slot, which now belong to the new
    // one.
    other.m_owner = false;
}

ResizeSignal::~ResizeSignal()
{
    if (!m_owner)
        return;
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGWINCH, &fallback, nullptr);
    // Cleared after the handler is removed, so a new owner cannot install its handler and have it
    // overwritten here. The descriptor closes last, with the member.
    RESIZE_WAKE_FD.store(-1);
}

Result<int> wait_readable(std::span<const int> fds, std::span<FdReady> ready, int timeout_ms)
{
    std::vector<pollfd> polled(fds.size());
    for (size_t i = 0; i < fds.size(); ++i)
        polled[i] = pollfd{fds[i], POLLIN, 0};
    int n;
    do
        n = ::poll(polled.data(), polled.size(), timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::unexpected(Error::from_errno("poll", errno));
    int count = 0;
    for (size_t i = 0; i < fds.size() && i < ready.size(); ++i) {
        const short got = polled[i].revents;
        // POLLIN is tested first: a closed pipe with bytes left reports both flags and counts as
        // Readable, so the rest can be read before Closed appears.
        if (got & POLLIN)
            ready[i] = FdReady::Readable;
        else if (got & (POLLHUP | POLLERR | POLLNVAL))
            ready[i] = FdReady::Closed;
        else
            ready[i] = FdReady::None;
        count += ready[i] != FdReady::None;
    }
    return count;
}

bool fd_input_exhausted(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    // A file is always readable: its end is where the offset reaches its size.
    if (S_ISREG(info.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at >= 0 && at >= info.st_size;
    }
    pollfd polled{fd, POLLIN, 0};
    int n;
    do
        n = ::poll(&polled, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    // A hang-up without POLLIN means nothing is left to read.
    if (!(polled.revents & POLLIN))
        return (polled.revents & (POLLHUP | POLLERR)) != 0;
    // A socket whose peer shut its sending side reads as readable with nothing to read.
    if (!S_ISSOCK(info.st_mode))
        return false;
    char byte;
    ssize_t got;
    do
        got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    // The peek leaves the byte in place. 0 is the peer's end of stream, 1 means data is waiting,
    // and an error counts as "cannot tell".
    return got == 0;
}

} // namespace quarnel::platform
