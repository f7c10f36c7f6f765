// platform/console.h: the standard descriptors held while closed, whether standard input is a
// console, reading it with the echo off, and the bytes already typed or pasted; any thread (the
// echo switch changes the terminal for the whole process while it lasts).
#pragma once

#include <optional>
#include <string>

namespace quarnel::platform {

// Puts /dev/null, opened read-only, on each standard descriptor (0, 1, 2) that is closed, so
// that no file opened later takes its number and gets what is written to that stream; a write
// there still fails as it would on the closed descriptor. First thing in main.
void standard_streams_hold();

// True when standard input is a terminal.
bool stdin_is_console();
// True when standard output, or standard error, is a terminal.
bool stdout_is_console();
bool stderr_is_console();

// The process-wide re-entrant lock of standard output (the one every stdio write takes):
// while a thread holds it, other threads' writes to standard output wait.
class StdoutHold {
public:
    StdoutHold();
    ~StdoutHold();
    StdoutHold(const StdoutHold&) = delete;
    StdoutHold& operator=(const StdoutHold&) = delete;
};

// How standard input reads while its echo is off: line by line as usual, or each byte as it
// arrives without waiting (so a pasted line is readable before Enter is seen).
enum class InputLines : unsigned char { Keep, ByteAtATime };

// Switches the terminal's echo off for standard input while it lives and puts the previous mode
// back when dropped; does nothing when the mode cannot be read (not a terminal).
class EchoOff {
public:
    explicit EchoOff(InputLines lines = InputLines::Keep);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_changed = false;
    unsigned m_saved_lflag = 0;
    unsigned char m_saved_min = 1;
    unsigned char m_saved_time = 0;
};

// One line read from standard input through its stdio stream, without the newline; none at the
// end of input with nothing read.
std::optional<std::string> stdin_read_line();

// The bytes waiting on standard input now (at most 4096), empty when none; never blocks.
std::string stdin_pending_bytes();

} // namespace quarnel::platform
