// mcp/client/queue.h: the unbounded first-in-first-out queue between an MCP connection and its
// transport threads, with counted senders and one receiver; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarnel::mcp {

template <class T>
class McpMessageQueue {
public:
    enum class Wait { Item, TimedOut, Closed };

    // Fails, handing the item back, once the receiver is gone.
    std::optional<T> push(T item)
    {
        {
            const std::lock_guard hold(m_lock);
            if (!m_receiver)
                return std::optional<T>(std::move(item));
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return std::nullopt;
    }
    // The next item; Closed once the list is empty and no sender is left; TimedOut after
    // `limit` (none: wait without limit).
    Wait pop(T& out, std::optional<std::chrono::milliseconds> limit)
    {
        std::unique_lock hold(m_lock);
        const auto ready = [&] { return !m_items.empty() || m_senders == 0; };
        if (limit) {
            if (!m_ready.wait_for(hold, *limit, ready))
                return Wait::TimedOut;
        } else {
            m_ready.wait(hold, ready);
        }
        if (m_items.empty())
            return Wait::Closed;
        out = std::move(m_items.front());
        m_items.pop_front();
        return Wait::Item;
    }
    void sender_add()
    {
        const std::lock_guard hold(m_lock);
        ++m_senders;
    }
    void sender_drop()
    {
        {
            const std::lock_guard hold(m_lock);
            --m_senders;
        }
        m_ready.notify_all();
    }
    // Queued items are dropped; later pushes fail.
    void receiver_drop()
    {
        const std::lock_guard hold(m_lock);
        m_receiver = false;
        m_items.clear();
    }
    bool receiver_alive()
    {
        const std::lock_guard hold(m_lock);
        return m_receiver;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    size_t m_senders = 0;
    bool m_receiver = true;
};

// The sending end: one counted sender while held.
template <class T>
class McpSender {
public:
    McpSender() = default;
    explicit McpSender(std::shared_ptr<McpMessageQueue<T>> queue) : m_queue(std::move(queue))
    {
        if (m_queue)
            m_queue->sender_add();
    }
    McpSender(McpSender&& other) noexcept : m_queue(std::move(other.m_queue)) {}
    McpSender& operator=(McpSender&& other) noexcept
    {
        if (this != &other) {
            release();
            m_queue = std::move(other.m_queue);
        }
        return *this;
    }
    McpSender(const McpSender&) = delete;
    McpSender& operator=(const McpSender&) = delete;
    ~McpSender() { release(); }

    // False (the item dropped) when the receiver is gone or no queue is held.
    bool push(T item) { return m_queue && !m_queue->push(std::move(item)); }
    bool receiver_alive() const { return m_queue && m_queue->receiver_alive(); }
    void release()
    {
        if (m_queue)
            m_queue->sender_drop();
        m_queue.reset();
    }

private:
    std::shared_ptr<McpMessageQueue<T>> m_queue;
};

// The receiving end; dropping it makes every later push fail.
template <class T>
class McpReceiver {
public:
    McpReceiver() = default;
    explicit McpReceiver(std::shared_ptr<McpMessageQueue<T>> queue) : m_queue(std::move(queue)) {}
    McpReceiver(McpReceiver&& other) noexcept : m_queue(std::move(other.m_queue)) {}
    McpReceiver& operator=(McpReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_queue = std::move(other.m_queue);
        }
        return *this;
    }
    McpReceiver(const McpReceiver&) = delete;
    McpReceiver& operator=(const McpReceiver&) = delete;
    ~McpReceiver() { release(); }

    typename McpMessageQueue<T>::Wait pop(T& out, std::optional<std::chrono::milliseconds> limit)
    {
        return m_queue ? m_queue->pop(out, limit) : McpMessageQueue<T>::Wait::Closed;
    }
    void release()
    {
        if (m_queue)
            m_queue->receiver_drop();
        m_queue.reset();
    }

private:
    std::shared_ptr<McpMessageQueue<T>> m_queue;
};

// A new queue: its receiving end and one sending end.
template <class T>
std::pair<McpSender<T>, McpReceiver<T>> mcp_queue_new()
{
    auto queue = std::make_shared<McpMessageQueue<T>>();
    return {McpSender<T>(queue), McpReceiver<T>(queue)};
}

} // namespace quarnel::mcp
