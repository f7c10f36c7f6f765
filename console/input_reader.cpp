#include "console/input_reader.h"

#include "platform/file.h"
#include "platform/thread_start.h"

#include <array>
#include <span>

namespace quarnel::console {

namespace {

// Large enough that a paste arrives in few posts, small enough for the reader's stack-free
// buffer to stay modest.
constexpr size_t READ_CHUNK = 64 * 1024;

void mark_stopped(ReaderPauseState& pause)
{
    {
        std::lock_guard guard(pause.lock);
        pause.state = ReaderState::Stopped;
    }
    pause.changed.notify_all();
}

// Answers whether the reader goes on: a pause request is acknowledged and held until resumed;
// a shutdown ends the reader.
bool take_wake(ReaderPauseState& pause)
{
    (void)pause.wake.drain();
    std::unique_lock guard(pause.lock);
    if (pause.state == ReaderState::PauseRequested) {
        pause.state = ReaderState::Paused;
        pause.changed.notify_all();
        pause.changed.wait(guard, [&] { return pause.state != ReaderState::Paused; });
    }
    return pause.state != ReaderState::Stopped;
}

enum class ReadOutcome { Posted, Ended, UiGone };

ReadOutcome read_and_post(ReaderContext& context, std::string& buffer)
{
    buffer.resize(READ_CHUNK);
    auto got = platform::read_some(context.input_fd, std::span<char>(buffer.data(), buffer.size()));
    if (!got || *got == 0)
        return ReadOutcome::Ended;
    buffer.resize(*got);
    return context.sink.input_bytes(std::move(buffer)) ? ReadOutcome::Posted : ReadOutcome::UiGone;
}

void reader_main(ReaderContext context, std::shared_ptr<ReaderPauseState> pause,
                 std::shared_ptr<platform::ResizeSignal> resize, std::optional<platform::TerminalSize> last_size)
{
    std::string buffer;
    bool post_end = true;
    for (;;) {
        const std::array<int, 3> fds{pause->wake.fd(), context.input_fd, resize->fd()};
        std::array<platform::FdReady, 3> ready{};
        if (!platform::wait_readable(fds, ready, -1))
            break;
        if (ready[0] != platform::FdReady::None) {
            if (!take_wake(*pause)) {
                post_end = false;
                break;
            }
            // What the wait saw before a pause is old news: the program that held the terminal
            // meanwhile may have read the input it reported, and a read now would block, deaf to
            // the next pause, until a key came.
            continue;
        }
        if (ready[1] != platform::FdReady::None) {
            const ReadOutcome outcome = read_and_post(context, buffer);
            if (outcome == ReadOutcome::UiGone)
                post_end = false;
            if (outcome != ReadOutcome::Posted)
                break;
        }
        if (ready[2] != platform::FdReady::None && resize->drain()) {
            auto size = platform::terminal_window_size(context.output_fd);
            if (size && size != last_size) {
                if (!context.sink.resize(*size)) {
                    post_end = false;
                    break;
                }
                last_size = size;
            }
        }
    }
    if (post_end)
        (void)context.sink.input_bytes(std::string());
    resize.reset();
    context.sink = {};
    {
        std::lock_guard guard(pause->lock);
        pause->state = ReaderState::Stopped;
        pause->thread_ended = true;
    }
    pause->changed.notify_all();
}

} // namespace

Result<ReaderControl> console_reader_start(ReaderContext context)
{
    auto pause = std::make_shared<ReaderPauseState>(QUARNEL_TRY(platform::WakeFd::create()));
    auto resize = std::make_shared<platform::ResizeSignal>(QUARNEL_TRY(platform::ResizeSignal::open()));
    // The size is taken here, after the signal is caught and before the thread runs, so a resize
    // while the thread starts is still compared with the size the caller saw.
    std::optional<platform::TerminalSize> size = platform::terminal_window_size(context.output_fd);
    QUARNEL_TRY(platform::thread_start_detached(
        "quarnel-input", platform::THREAD_STACK_USUAL,
        [context = std::move(context), pause, resize = std::move(resize), size]() mutable {
            reader_main(std::move(context), pause, std::move(resize), size);
        }));
    return ReaderControl{std::move(pause)};
}

void console_reader_pause(ReaderControl& control)
{
    ReaderPauseState& pause = *control.pause;
    std::unique_lock guard(pause.lock);
    if (pause.state != ReaderState::Running)
        return;
    pause.state = ReaderState::PauseRequested;
    if (!pause.wake.signal()) {
        pause.state = ReaderState::Stopped;
        pause.changed.notify_all();
        return;
    }
    pause.changed.wait(guard, [&] { return pause.state != ReaderState::PauseRequested; });
}

void console_reader_resume(ReaderControl& control)
{
    ReaderPauseState& pause = *control.pause;
    {
        std::lock_guard guard(pause.lock);
        if (pause.state != ReaderState::Paused)
            return;
        pause.state = ReaderState::Running;
    }
    pause.changed.notify_all();
}

void console_reader_shutdown(ReaderControl& control)
{
    mark_stopped(*control.pause);
    (void)control.pause->wake.signal();
}

bool console_reader_join(ReaderControl& control, std::chrono::milliseconds limit)
{
    std::unique_lock guard(control.pause->lock);
    return control.pause->changed.wait_for(guard, limit, [&] { return control.pause->thread_ended; });
}

} // namespace quarnel::console
