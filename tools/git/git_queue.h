// tools/git/git_queue.h: the first-in, first-out queue between the UI, the git errand and the GitHub
// worker: bounded (posters wait while it is full) or unbounded, counting its senders, and closed
// for good when its receiving end goes (later posts give their item back). Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarnel::tools::git {

using GitClock = std::chrono::steady_clock;

template <class T>
struct GitQueueCore {
    std::mutex lock;
    std::condition_variable changed; // items, space, senders or the receiver's end
    std::deque<T> items;
    size_t bound = 0; // 0: no bound
    size_t senders = 0;
    bool alive = true;
};

template <class T>
class GitQueueSender {
public:
    explicit GitQueueSender(std::shared_ptr<GitQueueCore<T>> core) : core_(std::move(core)) { attach(); }
    GitQueueSender(const GitQueueSender& other) : core_(other.core_) { attach(); }
    GitQueueSender(GitQueueSender&& other) noexcept : core_(std::move(other.core_)) {}
    GitQueueSender& operator=(GitQueueSender other) noexcept
    {
        std::swap(core_, other.core_);
        return *this;
    }
    ~GitQueueSender() { detach(); }

    // Queues the item, waiting for space in a bounded queue; gives it back once the receiver is gone.
    std::optional<T> push(T item)
    {
        if (!core_)
            return item;
        std::unique_lock hold(core_->lock);
        core_->changed.wait(hold, [&] { return !core_->alive || core_->bound == 0 || core_->items.size() < core_->bound; });
        if (!core_->alive)
            return item;
        core_->items.push_back(std::move(item));
        core_->changed.notify_all();
        return std::nullopt;
    }

private:
    void attach()
    {
        if (!core_)
            return;
        const std::lock_guard hold(core_->lock);
        ++core_->senders;
    }
    void detach()
    {
        if (!core_)
            return;
        const std::lock_guard hold(core_->lock);
        --core_->senders;
        core_->changed.notify_all();
    }
    std::shared_ptr<GitQueueCore<T>> core_;
};

enum class GitQueueWait : uint8_t { Item, TimedOut, Closed };

template <class T>
class GitQueueReceiver {
public:
    explicit GitQueueReceiver(std::shared_ptr<GitQueueCore<T>> core) : core_(std::move(core)) {}
    GitQueueReceiver(GitQueueReceiver&&) noexcept = default;
    GitQueueReceiver& operator=(GitQueueReceiver&&) noexcept = default;
    GitQueueReceiver(const GitQueueReceiver&) = delete;
    ~GitQueueReceiver()
    {
        if (!core_)
            return;
        const std::lock_guard hold(core_->lock);
        core_->alive = false;
        core_->items.clear();
        core_->changed.notify_all();
    }

    // The next item; without a deadline waits until one comes or every sender is gone.
    GitQueueWait wait(std::optional<std::chrono::steady_clock::time_point> deadline, std::optional<T>& out)
    {
        std::unique_lock hold(core_->lock);
        const auto ready = [&] { return !core_->items.empty() || core_->senders == 0; };
        if (deadline) {
            if (!core_->changed.wait_until(hold, *deadline, ready))
                return GitQueueWait::TimedOut;
        } else {
            core_->changed.wait(hold, ready);
        }
        if (core_->items.empty())
            return GitQueueWait::Closed;
        out.emplace(std::move(core_->items.front()));
        core_->items.pop_front();
        core_->changed.notify_all(); // waiting posters may have space now
        return GitQueueWait::Item;
    }

private:
    std::shared_ptr<GitQueueCore<T>> core_;
};

// `bound` 0 makes an unbounded queue.
template <class T>
std::pair<GitQueueSender<T>, GitQueueReceiver<T>> git_queue_new(size_t bound)
{
    auto core = std::make_shared<GitQueueCore<T>>();
    core->bound = bound;
    return {GitQueueSender<T>(core), GitQueueReceiver<T>(core)};
}

} // namespace quarnel::tools::git
