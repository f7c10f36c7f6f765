/*
 * Handles the process's standard streams: fills closed descriptors, tells terminals from other
 * files, locks stdout, and switches the terminal echo for a scope. Input is read in two ways that
 * don't share a buffer: whole lines through stdio, or pending bytes straight from descriptor 0,
 * which misses whatever stdio has already buffered.
 */
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quarnel::platform {

void standard_streams_hold()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, the lower ones being open by now.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            (void)::dup2(null, fd);
            ::close(null);
        }
    }
}

bool stdin_is_console() { return ::isatty(0) == 1; }
bool stdout_is_console() { return ::isatty(1) == 1; }
bool stderr_is_console() { return ::isatty(2) == 1; }

// The lock belongs to the calling thread, so the object must be destroyed on the thread that made
// it.
StdoutHold::StdoutHold() { ::flockfile(stdout); }

StdoutHold::~StdoutHold() { ::funlockfile(stdout); }

EchoOff::EchoOff(InputLines lines)
{
    termios mode{};
    if (::tcgetattr(0, &mode) != 0)
        return;
    m_saved_lflag = unsigned(mode.c_lflag);
    m_saved_min = mode.c_cc[VMIN];
    m_saved_time = mode.c_cc[VTIME];
    mode.c_lflag &= ~tcflag_t(ECHO);
    if (lines == InputLines::ByteAtATime) {
        mode.c_lflag &= ~tcflag_t(ICANON);
        // With both at 0 and line mode off, a read returns at once, even with no bytes.
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
    }
    m_changed = ::tcsetattr(0, TCSANOW, &mode) == 0;
}

EchoOff::~EchoOff()
{
    if (!m_changed)
        return;
    // The mode is read afresh so that input, output and control settings changed meanwhile
    // survive; only the local flags and the two read limits go back.
    termios mode{};
    if (::tcgetattr(0, &mode) != 0)
        return;
    mode.c_lflag = tcflag_t(m_saved_lflag);
    mode.c_cc[VMIN] = m_saved_min;
    mode.c_cc[VTIME] = m_saved_time;
    (void)::tcsetattr(0, TCSANOW, &mode);
}

std::optional<std::string> stdin_read_line()
{
    // Through stdin's own buffer, as the C++ streams read it, so bytes a caller reads by stdio
    // before or after stay in order.
    std::string line;
    bool any = false;
    for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) {
        any = true;
        if (c == '\n')
            return line;
        line.push_back(char(c));
    }
    // An empty line gives an empty string, the end of input gives none. A last line "ab" without a
    // newline is returned, and the next call gives none.
    if (!any)
        return std::nullopt;
    return line;
}

std::string stdin_pending_bytes()
{
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
        return {};
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof(buffer));
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace quarnel::platform
