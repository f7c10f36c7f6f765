// platform/deadline_timer.cpp: the deadline wait over a realtime timerfd and an eventfd.
#include "platform/deadline_timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quarnel::platform {

namespace {

constexpr auto WAIT_MOST = std::chrono::seconds(2);

// Reading resets the descriptor's counter; left unread, it would make the next poll return at
// once. Both descriptors are non-blocking, so an empty one ends the loop.
void drain(int fd)
{
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace

DeadlineCell::DeadlineCell() = default;

DeadlineCell::~DeadlineCell()
{
    if (int fd = m_wake_fd.load(); fd >= 0)
        ::close(fd);
}

void DeadlineCell::wake()
{
    // The acquire pairs with the release store in create().
    const int fd = m_wake_fd.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    // The eventfd adds up: three wakes before the waiter looks become one wake-up.
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::optional<DeadlineTimer> DeadlineTimer::create(const std::shared_ptr<DeadlineCell>& cell)
{
    if (!cell)
        return std::nullopt;
    const int timer_fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer_fd < 0)
        return std::nullopt;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        ::close(timer_fd);
        return std::nullopt;
    }
    // Stays false when an earlier timer already used this cell. The once flag is never reset, so a
    // cell serves one timer in its whole life, even after that timer is gone.
    bool published = false;
    std::call_once(cell->m_published, [&] {
        cell->m_wake_fd.store(wake_fd, std::memory_order_release);
        published = true;
    });
    if (!published) {
        ::close(wake_fd);
        ::close(timer_fd);
        return std::nullopt;
    }
    DeadlineTimer timer(cell, timer_fd);
    // Picks up a deadline stored before the timer existed, when wake() had no descriptor to
    // signal.
    timer.arm();
    return timer;
}

DeadlineTimer::DeadlineTimer(std::shared_ptr<DeadlineCell> cell, int timer_fd)
    : m_cell(std::move(cell)), m_timer_fd(timer_fd)
{
}

DeadlineTimer::DeadlineTimer(DeadlineTimer&& other) noexcept
    : m_cell(std::move(other.m_cell)), m_timer_fd(other.m_timer_fd)
{
    // The moved-from timer must not close the descriptor that the new one now owns.
    other.m_timer_fd = -1;
}

DeadlineTimer::~DeadlineTimer()
{
    if (m_timer_fd >= 0)
        ::close(m_timer_fd);
    // The wake descriptor stays with the cell, which closes it: a setter may still signal it.
}

// The timer follows the wall clock, so setting the system clock past the deadline also fires it.
// It has no repeat interval: once fired, it stays quiet until armed again.
void DeadlineTimer::arm()
{
    itimerspec spec{};
    const int64_t deadline = m_cell->deadline.load();
    if (deadline > 0)
        spec.it_value.tv_sec = static_cast<time_t>(deadline);
    // A zero value disarms; an absolute time already past fires at once.
    ::timerfd_settime(m_timer_fd, deadline > 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

bool DeadlineTimer::wait()
{
    const int wake_fd = m_cell->m_wake_fd.load(std::memory_order_acquire);
    // The limit runs on the steady clock, so wall-clock changes don't stretch it. It is fixed
    // once: a wake after 1.5 seconds leaves about 0.5.
    const auto end = std::chrono::steady_clock::now() + WAIT_MOST;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds down to 0 and ends the wait; a negative timeout
        // would make poll block without limit.
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {m_timer_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Sleeping keeps a caller that waits in a loop from spinning when poll keeps failing.
            std::this_thread::sleep_for(WAIT_MOST);
            return false;
        }
        if (ready == 0)
            return false;
        // Checked first, so a fired timer wins over a wake; the unread wake then re-arms the timer
        // in the next wait.
        if (fds[1].revents & POLLIN) {
            drain(m_timer_fd);
            return true;
        }
        if (fds[0].revents & POLLIN) {
            // Drained before the deadline is read again: a wake that lands in between stays
            // pending and causes another round, where the other order could lose it.
            drain(wake_fd);
            arm();
        }
    }
}

} // namespace quarnel::platform
