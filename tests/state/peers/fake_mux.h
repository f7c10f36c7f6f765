// tests/state/peers/fake_mux.h: a drovik mux stand-in on a real Unix socket: each connection's first
// line is recorded; a `peer.subscribe` connection is held open (and answered "result") so the test
// can write `peer.signal` lines on it, any other request gets the next scripted reply and is closed.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::test {

class FakeMux {
public:
    explicit FakeMux(std::string path, std::string subscribe_reply = "{\"id\":\"x\",\"result\":{}}\n")
        : m_path(std::move(path)), m_subscribe_reply(std::move(subscribe_reply))
    {
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 16) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeMux()
    {
        m_stop = true;
        m_thread.join();
        const std::lock_guard lock(m_mutex);
        for (int fd : m_subscribers)
            ::close(fd);
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }
    const std::string& path() const { return m_path; }

    // Replies for the next requests, in order; with none left a request gets "{}".
    void replies(std::vector<std::string> lines)
    {
        const std::lock_guard lock(m_mutex);
        m_replies.assign(lines.begin(), lines.end());
    }
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Waits (at most `limit`) until `count` subscriptions have been taken in all.
    bool wait_subscriptions(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_subscriptions >= count; });
    }
    // Writes bytes on every held subscription.
    void to_subscribers(const std::string& bytes)
    {
        const std::lock_guard lock(m_mutex);
        for (int fd : m_subscribers)
            (void)!::write(fd, bytes.data(), bytes.size());
    }
    // Ends every held subscription (the subscriber sees the end of its stream).
    void drop_subscribers()
    {
        const std::lock_guard lock(m_mutex);
        for (int fd : m_subscribers)
            ::close(fd);
        m_subscribers.clear();
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string line;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            char buffer[512];
            while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                line.append(buffer, static_cast<size_t>(n));
            }
            std::unique_lock lock(m_mutex);
            m_requests.push_back(line);
            if (line.find("\"peer.subscribe\"") != std::string::npos) {
                (void)!::write(client, m_subscribe_reply.data(), m_subscribe_reply.size());
                m_subscribers.push_back(client);
                ++m_subscriptions;
                m_changed.notify_all();
                continue;
            }
            std::string reply = "{}\n";
            if (!m_replies.empty()) {
                reply = m_replies.front();
                m_replies.pop_front();
            }
            lock.unlock();
            (void)!::write(client, reply.data(), reply.size());
            ::close(client);
        }
    }

    std::string m_path;
    std::string m_subscribe_reply;
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_replies;
    std::vector<std::string> m_requests;
    std::vector<int> m_subscribers;
    size_t m_subscriptions = 0;
    std::thread m_thread;
};

} // namespace quarnel::test
