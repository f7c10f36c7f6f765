// console/input_reader.h: the reader thread "quarnel-input": reads the terminal, posts the bytes
// and window resizes to the UI, and pauses while a child program owns the terminal. The control
// calls belong to the UI thread; the thread body to the reader.
#pragma once

#include "platform/error.h"
#include "platform/terminal.h"
#include "platform/wait_fds.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quarnel::console {

// Where the reader's news goes (the app channel, through the app layer). Each call answers
// false when the UI's end is gone, and the reader then ends without another word. An empty
// `input_bytes` is the last post: the terminal's input ended (end of file or an error).
struct ReaderSink {
    std::function<bool(std::string bytes)> input_bytes;
    std::function<bool(platform::TerminalSize size)> resize;
};

enum class ReaderState : uint8_t { Running = 0, PauseRequested = 1, Paused = 2, Stopped = 3 };

// Shared between the UI thread and the reader; `Stopped` is final.
struct ReaderPauseState {
    std::mutex lock;
    std::condition_variable changed;
    ReaderState state = ReaderState::Running;
    // Set by the thread as its very last step, after it let go of the terminal's descriptors and
    // the resize signal.
    bool thread_ended = false;
    // Wakes the reader out of its wait: a pause request or a shutdown.
    platform::WakeFd wake;

    explicit ReaderPauseState(platform::WakeFd w) : wake(std::move(w)) {}
};

// Held by the UI thread.
struct ReaderControl {
    std::shared_ptr<ReaderPauseState> pause;
};

// What the thread is started with; it owns it.
struct ReaderContext {
    ReaderSink sink;
    int input_fd = 0;
    // Only measured: the window size after a resize signal.
    int output_fd = 1;
};

// Starts the reader on its own thread. Fails when the thread, its wake descriptor or the resize
// signal cannot be had (only one reader at a time takes the resize signal).
Result<ReaderControl> console_reader_start(ReaderContext context);

// Asks the reader to stop reading and returns once it has (so no key meant for a child program
// is taken), or at once when it is paused already, a pause is pending or it has ended.
void console_reader_pause(ReaderControl& control);
// Lets a paused reader go on; nothing otherwise.
void console_reader_resume(ReaderControl& control);
// Ends the reader: every later pause returns at once and the thread leaves its wait and ends.
void console_reader_shutdown(ReaderControl& control);
// Waits at most `limit` for the thread to end (after a shutdown, or the end of the input);
// answers whether it has.
bool console_reader_join(ReaderControl& control, std::chrono::milliseconds limit);

} // namespace quarnel::console
