/*
 * Reads, changes and puts back terminal modes, and keeps one process-wide copy of the modes to
 * restore at exit. A caller reads the modes first, enters raw mode from that copy and later
 * restores the same copy. The held copy sits behind a mutex, while the restore and write calls
 * take no lock and leave errno as they found it.
 */
#include "platform/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quarnel::platform {

// The modes travel as raw bytes through memcpy, so a termios has to fit in the array.
static_assert(sizeof(termios) <= sizeof(TerminalModes::bytes));
static_assert(alignof(termios) <= alignof(TerminalModes));

bool terminal_is_interactive()
{
    return ::isatty(0) == 1 && ::isatty(1) == 1;
}

Result<TerminalModes> terminal_modes_read(int fd)
{
    termios modes;
    if (::tcgetattr(fd, &modes) != 0)
        return std::unexpected(Error::from_errno("tcgetattr", errno));
    TerminalModes saved;
    std::memcpy(saved.bytes, &modes, sizeof modes);
    return saved;
}

Result<void> terminal_raw_enter(int fd, const TerminalModes& saved)
{
    termios modes;
    std::memcpy(&modes, saved.bytes, sizeof modes);
    // Only input handling changes here; the output flags stay as saved.
    modes.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    modes.c_iflag &= ~tcflag_t(IXON | ICRNL);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSADRAIN, &modes) != 0)
        return std::unexpected(Error::from_errno("tcsetattr", errno));
    return {};
}

std::optional<int> terminal_blocking_enter(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags are written only when O_NONBLOCK was set, so an answer with a value always means
    // there is something to restore.
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::nullopt;
    return flags;
}

void terminal_flags_restore(int fd, int flags)
{
    // A signal handler can run between a failed call and the interrupted code's look at errno, so
    // the value is put back.
    const int saved_errno = errno;
    (void)::fcntl(fd, F_SETFL, flags);
    errno = saved_errno;
}

bool terminal_modes_restore(int fd, const TerminalModes& saved, PendingInput pending)
{
    termios modes;
    std::memcpy(&modes, saved.bytes, sizeof modes);
    // Both choices wait for written output to drain; TCSAFLUSH also drops unread input.
    const int when = pending == PendingInput::Discard ? TCSAFLUSH : TCSADRAIN;
    const int saved_errno = errno;
    int rc;
    do
        rc = ::tcsetattr(fd, when, &modes);
    while (rc != 0 && errno == EINTR);
    errno = saved_errno;
    return rc == 0;
}

bool write_all_signal_safe(int fd, std::string_view bytes)
{
    const int saved_errno = errno;
    size_t done = 0;
    while (done < bytes.size()) {
        // If 4 of 10 bytes are taken, the next call starts at offset 4 with 6 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 ends the loop too, which would otherwise spin without progress.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    errno = saved_errno;
    return done == bytes.size();
}

std::optional<TerminalSize> terminal_window_size(int fd)
{
    winsize size = {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

Result<int> fd_duplicate(int fd)
{
    // The lowest number allowed is 3, so the copy can't land on a standard stream's descriptor
    // that happens to be closed.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return std::unexpected(Error::from_errno("dup", errno));
    return copy;
}

void fd_close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

namespace {

struct ModesHold {
    std::mutex lock;
    std::optional<TerminalModes> modes;
};

ModesHold& modes_hold()
{
    // Never freed: the exit handler reads it after other statics may be gone.
    static ModesHold* hold = new ModesHold;
    return *hold;
}

} // namespace

void terminal_modes_give_back()
{
    // Claiming empties the hold before the restore, so a later call, such as the one at exit,
    // finds nothing and leaves the terminal alone.
    if (std::optional<TerminalModes> modes = terminal_modes_claim())
        (void)terminal_modes_restore(0, *modes, PendingInput::Discard);
}

void terminal_modes_hold(const TerminalModes& saved)
{
    static std::once_flag once;
    // Holding modes again replaces the copy but must not register a second exit handler.
    std::call_once(once, [] { std::atexit(terminal_modes_give_back); });
    ModesHold& hold = modes_hold();
    std::lock_guard guard(hold.lock);
    hold.modes = saved;
}

std::optional<TerminalModes> terminal_modes_held()
{
    ModesHold& hold = modes_hold();
    std::lock_guard guard(hold.lock);
    return hold.modes;
}

std::optional<TerminalModes> terminal_modes_claim()
{
    ModesHold& hold = modes_hold();
    std::lock_guard guard(hold.lock);
    // Reading and clearing happen under one lock, so of two threads claiming at once only one gets
    // the modes.
    return std::exchange(hold.modes, std::nullopt);
}

} // namespace quarnel::platform
