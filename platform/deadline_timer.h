// platform/deadline_timer.h: a wait that ends at an absolute wall-clock deadline another thread
// may move at any moment, never longer than two seconds. The cell
// is shared by any threads; a timer belongs to the one thread that waits on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quarnel::platform {

// The deadline one waiter sleeps towards. `deadline` is Unix seconds (0 or less: none). A thread
// that moves it stores the new value, then calls `wake()` so the waiter re-arms.
class DeadlineCell {
public:
    DeadlineCell();
    ~DeadlineCell();
    DeadlineCell(const DeadlineCell&) = delete;
    DeadlineCell& operator=(const DeadlineCell&) = delete;

    std::atomic<int64_t> deadline{0};
    // Tells the waiter the deadline moved; harmless without one.
    void wake();

private:
    friend class DeadlineTimer;
    // The wake descriptor, published once by the first waiter; -1 until then.
    std::atomic<int> m_wake_fd{-1};
    std::once_flag m_published;
};

// The waiting side: a timer armed from the cell's deadline and the published wake descriptor.
class DeadlineTimer {
public:
    // None without a cell, when the system refuses a descriptor, or when the cell already has a
    // waiter (one per cell).
    static std::optional<DeadlineTimer> create(const std::shared_ptr<DeadlineCell>& cell);
    DeadlineTimer(DeadlineTimer&& other) noexcept;
    DeadlineTimer& operator=(DeadlineTimer&&) = delete;
    ~DeadlineTimer();

    // True once the deadline is reached; false after two seconds without it. A move of the
    // deadline re-arms the timer and goes on waiting towards the same two-second end.
    bool wait();

private:
    DeadlineTimer(std::shared_ptr<DeadlineCell> cell, int timer_fd);
    void arm();

    std::shared_ptr<DeadlineCell> m_cell;
    int m_timer_fd = -1;
};

} // namespace quarnel::platform
