#include "session/interrupt.h"

#include "platform/file.h"

#include <algorithm>
#include <mutex>

namespace quarnel::session {

std::atomic<uint32_t> CTRL_PRESS_COUNT{0};
std::atomic<bool> STDIN_READ_IN_PROGRESS{false};

namespace {

// The lazily created cell of the cancel flag. The handler reads the raw pointer, which is
// published only after the shared flag it points into exists and is never freed.
std::atomic<std::atomic<bool>*> CANCEL_FLAG_CELL{nullptr};
std::atomic<bool> HANDLER_INSTALLED{false};
std::atomic<platform::StopSignalCallback> STOP_SIGNAL_HOOK{nullptr};

CancelFlag& cancel_flag_owner()
{
    // Leaked on purpose: the signal thread may read it until the process ends.
    static CancelFlag* owner = new CancelFlag(std::make_shared<std::atomic<bool>>(false));
    return *owner;
}

void on_stop_signal(platform::StopSignal signal)
{
    if (auto hook = STOP_SIGNAL_HOOK.load()) {
        hook(signal);
        return;
    }
    const uint32_t type = signal == platform::StopSignal::Interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    if (!HANDLER_INSTALLED.load() || !console_ctrl_handler(type))
        platform::die_by_default_action(signal);
}

// Marks the reader as inside a read for its whole extent.
struct ReadInProgress {
    ReadInProgress() { STDIN_READ_IN_PROGRESS.store(true); }
    ~ReadInProgress() { STDIN_READ_IN_PROGRESS.store(false); }
};

std::mutex& interrupt_stdin_lock()
{
    static std::mutex lock;
    return lock;
}

Error interrupted()
{
    return Error(ErrorKind::Cancelled, "interrupted");
}

} // namespace

void interrupt_process_setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Without the block the default actions stay in force, which is the best left to do.
        if (platform::stop_signals_block())
            (void)platform::stop_signal_thread_start(on_stop_signal);
    });
}

CancelFlag interrupt_state()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CANCEL_FLAG_CELL.store(cancel_flag_owner().get());
        HANDLER_INSTALLED.store(true);
    });
    return cancel_flag_owner();
}

CancelFlag cancel_flag_if_created()
{
    if (!CANCEL_FLAG_CELL.load())
        return nullptr;
    return cancel_flag_owner();
}

bool console_ctrl_handler(uint32_t control_type)
{
    if (control_type != CTRL_C_EVENT && control_type != CTRL_BREAK_EVENT)
        return false;
    const uint32_t previous = CTRL_PRESS_COUNT.fetch_add(1);
    std::atomic<bool>* flag = CANCEL_FLAG_CELL.load();
    if (previous != 0 || !flag)
        exit_interrupted();
    // The flag is raised before the reading mark is looked at: a reader marks itself before it
    // looks at the flag, so one of the two always sees the other, and no reader can go on to
    // wait on a read that nobody will end.
    flag->exchange(true);
    if (STDIN_READ_IN_PROGRESS.load())
        exit_interrupted();
    return true;
}

void exit_interrupted()
{
    platform::exit_immediately(130);
}

StdinBlockingRead::StdinBlockingRead()
{
    // Marked before the flag is looked at, as the handler raises the flag before it looks at the
    // mark: one of the two always sees the other.
    STDIN_READ_IN_PROGRESS.store(true);
    if (std::atomic<bool>* flag = CANCEL_FLAG_CELL.load(); flag && flag->load())
        exit_interrupted();
}

StdinBlockingRead::~StdinBlockingRead()
{
    STDIN_READ_IN_PROGRESS.store(false);
}

void stop_signal_hook_set(platform::StopSignalCallback hook)
{
    STOP_SIGNAL_HOOK.store(hook);
}

Result<std::string_view> stdin_interruptible_fill(InterruptibleStdin& reader)
{
    ReadInProgress marker;
    if (reader.m_flag && reader.m_flag->load())
        return std::unexpected(interrupted());
    if (reader.m_pos >= reader.m_filled) {
        std::lock_guard guard(interrupt_stdin_lock());
        reader.m_filled = QUARNEL_TRY(platform::read_some(reader.m_fd, reader.m_buffer));
        reader.m_pos = 0;
    }
    return std::string_view(reader.m_buffer.data() + reader.m_pos, reader.m_filled - reader.m_pos);
}

void stdin_interruptible_consume(InterruptibleStdin& reader, size_t count)
{
    reader.m_pos = std::min(reader.m_pos + count, reader.m_filled);
}

Result<size_t> stdin_interruptible_read(InterruptibleStdin& reader, std::span<char> into)
{
    ReadInProgress marker;
    if (reader.m_flag && reader.m_flag->load())
        return std::unexpected(interrupted());
    if (reader.m_pos >= reader.m_filled && into.size() >= InterruptibleStdin::BUFFER_SIZE) {
        reader.m_pos = reader.m_filled = 0;
        std::lock_guard guard(interrupt_stdin_lock());
        return platform::read_some(reader.m_fd, into);
    }
    if (reader.m_pos >= reader.m_filled) {
        std::lock_guard guard(interrupt_stdin_lock());
        reader.m_filled = QUARNEL_TRY(platform::read_some(reader.m_fd, reader.m_buffer));
        reader.m_pos = 0;
    }
    const size_t count = std::min(into.size(), reader.m_filled - reader.m_pos);
    std::copy_n(reader.m_buffer.data() + reader.m_pos, count, into.data());
    reader.m_pos += count;
    return count;
}

} // namespace quarnel::session
