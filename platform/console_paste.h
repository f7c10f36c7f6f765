// platform/console_paste.h: what a sign-in needs of the console while it waits: input echo
// switched off, and the bytes already typed or pasted, read without blocking; the thread that
// runs the sign-in.
#pragma once

#include <optional>
#include <string>

namespace quarnel::platform {

// Switches the echo of standard input off while alive, when standard input is a terminal;
// the previous mode comes back when it is dropped.
class StdinEchoOff {
public:
    StdinEchoOff();
    ~StdinEchoOff();
    StdinEchoOff(const StdinEchoOff&) = delete;
    StdinEchoOff& operator=(const StdinEchoOff&) = delete;

private:
    bool m_changed = false;
    unsigned m_saved_lflag = 0;
    unsigned char m_saved_min = 1;
    unsigned char m_saved_time = 0;
};

// The bytes waiting on standard input now (at most 4096), empty when none; never blocks.
std::string stdin_pending_bytes();

} // namespace quarnel::platform
