// bench/loopback_provider.h: a provider on loopback that the whole-process benchmarks serve
// themselves, so that they measure the program and touch no real service.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A chat-completions provider on loopback: every POST gets the same answer stream (by default
// one short answer). Each connection is served on a thread of its own until the provider is
// destroyed: the program opens a connection ahead of its first request and may leave it idle
// while another one asks (the suggester's), which a real provider answers at once.
class LoopbackProvider {
public:
    // `content_type` is the answer's type: another one serves the body as a page (the web tools).
    explicit LoopbackProvider(std::string stream = short_answer_stream(), std::string content_type = "text/event-stream")
        : m_stream(std::move(stream)), m_content_type(std::move(content_type))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 16) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackProvider()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& connection : m_connections)
            connection.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    LoopbackProvider(const LoopbackProvider&) = delete;
    LoopbackProvider& operator=(const LoopbackProvider&) = delete;

    int port() const { return m_port; }
    // When the last whole request arrived, on the steady clock (nanoseconds since its epoch).
    long long last_request_ns() const { return m_last_request_ns.load(); }
    // The whole requests answered so far.
    int request_count() const { return m_requests.load(); }
    // When the request of that number (from 1) arrived, as `last_request_ns`; 0 when none did yet.
    long long request_ns(int number) const
    {
        const std::lock_guard<std::mutex> lock(m_times_lock);
        return number >= 1 && size_t(number) <= m_times.size() ? m_times[size_t(number) - 1] : 0;
    }
    // From now on each answer's "Done." carries the request's number ("Done 3."), so that a
    // benchmark tells this answer on the screen from an earlier one drawn again.
    void number_answers() { m_numbered.store(true); }

    // One answer "Done." with its usage, as the chat-completions stream gives it.
    static std::string short_answer_stream()
    {
        return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
               "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":"
               "\"Done.\"}}]}\n\n"
               "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
               "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
               "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":2,\"total_tokens\":14}}\n\n"
               "data: [DONE]\n\n";
    }

private:
    void serve()
    {
        while (!m_stop.load()) {
            pollfd waiting{m_socket, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_connections.emplace_back([this, client] { answer(client); });
        }
    }

    void answer(int client)
    {
        if (read_request(client)) {
            const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            m_last_request_ns.store(now);
            int number = 0;
            {
                const std::lock_guard<std::mutex> lock(m_times_lock);
                m_times.push_back(now);
                number = ++m_requests;
            }
            std::string stream = m_stream;
            if (const size_t done = stream.find("\"Done.\""); m_numbered.load() && done != std::string::npos)
                stream.replace(done + 5, 1, " " + std::to_string(number) + ".");
            const std::string reply = "HTTP/1.1 200 OK\r\ncontent-type: " + m_content_type + "\r\ncontent-length: " +
                                      std::to_string(stream.size()) + "\r\nconnection: close\r\n\r\n" + stream;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }

    // Reads the head and the body its content-length announces; false when the peer went away,
    // stayed silent for 5 s or the provider is being destroyed. The body's bytes are counted as
    // they come, not kept: a long history's body is megabytes, and growing a copy of it in small
    // pieces would add milliseconds of the provider's own to the program's time.
    bool read_request(int client) const
    {
        std::string head;
        std::vector<char> buffer(262144);
        size_t body_left = 0;
        bool head_done = false;
        while (!head_done || body_left > 0) {
            // Waits only when nothing is there yet.
            ssize_t got = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd readable{client, POLLIN, 0};
                int ready = 0;
                for (int waited = 0; ready == 0 && waited < 5000 && !m_stop.load(); waited += 100)
                    ready = ::poll(&readable, 1, 100);
                if (ready <= 0)
                    return false;
                got = ::recv(client, buffer.data(), buffer.size(), 0);
            }
            if (got <= 0)
                return false;
            const size_t n = static_cast<size_t>(got);
            if (head_done) {
                body_left -= std::min(body_left, n);
                continue;
            }
            head.append(buffer.data(), n);
            const size_t head_end = head.find("\r\n\r\n");
            if (head_end == std::string::npos)
                continue;
            head_done = true;
            const size_t arrived = head.size() - (head_end + 4);
            head.resize(head_end);
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            const size_t at = head.find("content-length:");
            const size_t wanted = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
            body_left = wanted - std::min(wanted, arrived);
        }
        return true;
    }

    std::string m_stream;
    std::string m_content_type;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_last_request_ns{0};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_times_lock;
    std::vector<long long> m_times; // each request's arrival, in order
    std::atomic<bool> m_numbered{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections; // the accepting thread's own
};
