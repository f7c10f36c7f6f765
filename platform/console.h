// platform/console.h: whether standard input is a console, and reading it with the echo off;
// any thread (the echo switch changes the terminal for the whole process while it lasts).
#pragma once

namespace quarnel::platform {

// True when standard input is a terminal.
bool stdin_is_console();

// The process-wide re-entrant lock of standard output (the one every stdio write takes):
// while a thread holds it, other threads' writes to standard output wait.
class StdoutHold {
public:
    StdoutHold();
    ~StdoutHold();
    StdoutHold(const StdoutHold&) = delete;
    StdoutHold& operator=(const StdoutHold&) = delete;
};

// Switches the terminal's echo off for standard input while it lives; does nothing when the
// mode cannot be read (not a terminal).
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_changed = false;
    unsigned m_saved_lflag = 0;
};

} // namespace quarnel::platform
