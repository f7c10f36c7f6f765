// Loopback request latency of the HTTP/1.1 client, over a kept-alive connection and with a
// fresh connection per request, against a small in-process server.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ai/http/client.h"

namespace {

using namespace quarnel::ai::http;

// Answers every request on every connection with a two-byte body, until the process ends.
class LoopbackServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket listens before the constructor returns, so a client may connect before the thread has
    // reached accept.
    LoopbackServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 128);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread takes the descriptor by value and so does not depend on the object. It is
        // detached and runs until accept fails or the process ends.
        std::thread([fd = m_fd] {
            while (true) {
                const int conn = accept(fd, nullptr, nullptr);
                if (conn < 0)
                    return;
                std::thread(serve, conn).detach();
            }
        }).detach();
    }
    uint16_t port() const { return m_port; }

private:
    // Runs on a thread of its own for each connection, and owns and closes the descriptor.
    static void serve(int conn)
    {
        static const std::string ANSWER = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok";
        std::string pending;
        char buffer[4096];
        while (true) {
            const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, size_t(n));
            // A request is counted by the blank line that ends its headers; the body is not
            // parsed. The "{}" of one request stays in pending and is erased with the headers of
            // the next. A body holding a blank line would draw an extra answer.
            for (size_t end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
                pending.erase(0, end + 4);
                // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the
                // signal would end the whole process.
                send(conn, ANSWER.data(), ANSWER.size(), MSG_NOSIGNAL);
            }
        }
        close(conn);
    }
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Started on first use and shared by the benchmarks.
LoopbackServer& server()
{
    static LoopbackServer s;
    return s;
}

void run_requests(benchmark::State& state, bool keep_alive)
{
    HttpClient client = *http_client_new("http://127.0.0.1:" + std::to_string(server().port()) + "/bench");
    if (!keep_alive)
        client.stop = std::make_shared<std::atomic<bool>>(true);
    const HeaderList headers = {{"content-type", "application/json"}};
    for (auto _ : state) {
        auto answer = http_request(client, {.method = "POST", .headers = headers, .body = "{}", .body_limit = 1024},
                                   std::chrono::seconds(10));
        if (!answer || answer->body != "ok") {
            state.SkipWithError("request failed");
            // SkipWithError only marks the run as failed, so the loop has to be left by hand.
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void BM_RequestKeptAlive(benchmark::State& state) { run_requests(state, true); }
void BM_RequestFreshConnection(benchmark::State& state) { run_requests(state, false); }

BENCHMARK(BM_RequestKeptAlive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestFreshConnection)->Unit(benchmark::kMicrosecond);

} // namespace
