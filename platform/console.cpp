#include "platform/console.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace quarnel::platform {

bool stdin_is_console() { return ::isatty(0) == 1; }

StdoutHold::StdoutHold() { ::flockfile(stdout); }

StdoutHold::~StdoutHold() { ::funlockfile(stdout); }

EchoOff::EchoOff()
{
    termios mode{};
    if (::tcgetattr(0, &mode) != 0)
        return;
    m_saved_lflag = unsigned(mode.c_lflag);
    mode.c_lflag &= ~tcflag_t(ECHO);
    m_changed = ::tcsetattr(0, TCSANOW, &mode) == 0;
}

EchoOff::~EchoOff()
{
    if (!m_changed)
        return;
    termios mode{};
    if (::tcgetattr(0, &mode) != 0)
        return;
    mode.c_lflag = tcflag_t(m_saved_lflag);
    (void)::tcsetattr(0, TCSANOW, &mode);
}

} // namespace quarnel::platform
