// session/interrupt.h: Ctrl+C, SIGTERM and SIGHUP for one-shot runs, the JSON-RPC server and `rsi run`: the
// process-wide cancel flag, the count of presses, and the standard-input reader that a press
// interrupts. Set up from the main thread first; the state is atomics, safe from any thread.
#pragma once

#include "platform/error.h"
#include "platform/signals.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace quarnel::session {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Presses seen since start; never reset.
extern std::atomic<uint32_t> CTRL_PRESS_COUNT;
// True while the interruptible standard-input reader is inside a read of standard input.
extern std::atomic<bool> STDIN_READ_IN_PROGRESS;

// The control types the handler tells apart: SIGINT arrives as Ctrl+C, SIGTERM and SIGHUP as Ctrl+Break
// (both cancel the run); other types are not handled.
inline constexpr uint32_t CTRL_C_EVENT = 0;
inline constexpr uint32_t CTRL_BREAK_EVENT = 1;

// The first call of the program's main, before any thread starts: blocks SIGINT, SIGTERM and SIGHUP in
// every thread to come, ignores SIGPIPE, and starts the one signal thread. Until
// `interrupt_state` installs the handler (or a front end installs its own hook), a stop signal
// ends the process as its default action would.
void interrupt_process_setup();

// A new reference to the process's cancel flag (created false on the first call), with the
// handler installed. Both happen once per process, whichever threads call.
CancelFlag interrupt_state();

// The cancel flag when it has been created, else none; does not create it.
CancelFlag cancel_flag_if_created();

// The handler: counts the press; a second press, a press before the flag exists or one during a
// blocking read of standard input ends the process at once with 130; else sets the cancel flag
// and reports the event handled. Other control types are not handled (false). Touches only
// atomics.
bool console_ctrl_handler(uint32_t control_type);

// Ends the process at once with exit code 130, without any clean-up of the program.
[[noreturn]] void exit_interrupted();

// Marks, for its whole extent, a blocking read of standard input that does not look at the cancel
// flag (the prompt, an attachment on stdin): a stop during it ends the process at once with 130.
// A stop that came just before has only raised the flag, so the mark looks at it first and ends
// the process the same way.
class StdinBlockingRead {
public:
    StdinBlockingRead();
    ~StdinBlockingRead();
    StdinBlockingRead(const StdinBlockingRead&) = delete;
    StdinBlockingRead& operator=(const StdinBlockingRead&) = delete;
};

// A front end that handles stop signals itself (the terminal UI, which restores the terminal)
// installs its hook here; it then gets every stop signal instead of the handler above.
// nullptr removes the hook.
void stop_signal_hook_set(platform::StopSignalCallback hook);

// The interruptible standard-input reader: an 8 KiB buffer over a descriptor (standard input
// unless a test gives another), checked against the cancel flag before every read. One thread
// reads it at a time.
class InterruptibleStdin {
public:
    static constexpr size_t BUFFER_SIZE = 8192;

    explicit InterruptibleStdin(CancelFlag flag, int fd = 0) : m_flag(std::move(flag)), m_fd(fd) {}

    // The descriptor read, for a watcher that waits on it without reading.
    int fd() const { return m_fd; }
    // The bytes read from the descriptor and not yet used; the reader's thread, or under the
    // lock its readers share.
    size_t buffered() const { return m_filled - m_pos; }

private:
    friend Result<size_t> stdin_interruptible_read(InterruptibleStdin&, std::span<char>);
    friend Result<std::string_view> stdin_interruptible_fill(InterruptibleStdin&);
    friend void stdin_interruptible_consume(InterruptibleStdin&, size_t);

    CancelFlag m_flag;
    int m_fd;
    std::array<char, BUFFER_SIZE> m_buffer{};
    size_t m_pos = 0;
    size_t m_filled = 0;
};

// Copies buffered bytes into `into`, refilling the buffer when it is used up; with an empty
// buffer and a caller's buffer at least as large, reads straight from the descriptor. 0 at the
// end of input. Fails with "interrupted" (Cancelled) once the cancel flag is set.
Result<size_t> stdin_interruptible_read(InterruptibleStdin& reader, std::span<char> into);

// The buffered bytes, refilled from the descriptor when used up (empty at the end of input).
// Fails with "interrupted" once the cancel flag is set. Pair with `stdin_interruptible_consume`.
Result<std::string_view> stdin_interruptible_fill(InterruptibleStdin& reader);

// Marks `count` of the bytes that `stdin_interruptible_fill` gave as used.
void stdin_interruptible_consume(InterruptibleStdin& reader, size_t count);

} // namespace quarnel::session
