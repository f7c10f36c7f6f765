// tests/ai/h2/h2_fake_peer.cpp: the scripted loopback HTTP/2 server.
#include "tests/ai/h2/h2_fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quarnel::test {

namespace {

// Milliseconds allowed for the client to arrive, for each later read and for finish_connect, so a
// stuck test ends.
constexpr int WAIT_MS = 10000;

// False covers both a time-out and a poll error. A hang-up counts as readable, so the recv that
// follows sees the end.
bool wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, WAIT_MS) == 1;
}

} // namespace

std::string h2_u32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Six bytes, big-endian: id 4 with value 65535 gives 00 04 00 00 ff ff. Entries can be joined into
// one SETTINGS payload.
std::string h2_setting(uint16_t id, uint32_t value)
{
    return std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + h2_u32(value);
}

// The payload must stay under 2^24 bytes, since only three length bytes are written: 300 becomes
// 00 01 2c.
std::string h2_frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload)
{
    const size_t n = payload.size();
    std::string out{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                    static_cast<char>(type), static_cast<char>(flags)};
    return out + h2_u32(stream) + std::string(payload);
}

std::vector<H2Frame> h2_frames_of(std::string_view bytes)
{
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    if (bytes.starts_with(preface))
        bytes.remove_prefix(preface.size());
    std::vector<H2Frame> frames;
    while (bytes.size() >= 9) {
        // Going through uint8_t keeps bytes above 0x7f from sign-extending and spoiling the
        // shifts.
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
        const size_t length = (b(0) << 16) | (b(1) << 8) | b(2);
        // An incomplete frame stays in bytes, where the check after the loop reports it.
        if (bytes.size() < 9 + length)
            break;
        // The mask drops the reserved top bit of the stream id.
        frames.push_back({static_cast<uint8_t>(b(3)), static_cast<uint8_t>(b(4)),
                          ((b(5) << 24) | (b(6) << 16) | (b(7) << 8) | b(8)) & 0x7fffffffu,
                          std::string(bytes.substr(9, length))});
        bytes.remove_prefix(9 + length);
    }
    EXPECT_TRUE(bytes.empty()) << "a partial frame at the end";
    return frames;
}

H2FakePeer::H2FakePeer(std::string reply)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(m_listen, 1), 0);
    socklen_t size = sizeof address;
    // Port 0 let the kernel choose a free port, so it is read back here. Listening starts before
    // the thread, so a client can connect before accept runs.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, reply = std::move(reply)] {
        if (!wait_readable(m_listen))
            return;
        const int fd = accept(m_listen, nullptr, nullptr);
        // send may take only part of the reply. MSG_NOSIGNAL turns a vanished client into an error
        // instead of a SIGPIPE.
        for (size_t at = 0; at < reply.size();) {
            const ssize_t n = send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        // The client reads end of stream after the reply, while its own bytes can still arrive.
        shutdown(fd, SHUT_WR);
        char buffer[65536];
        // Until the client hangs up, or ten seconds of silence.
        while (wait_readable(fd)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_received.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    });
}

H2FakePeer::~H2FakePeer()
{
    // The thread uses m_listen and m_received, so it must finish before either goes away.
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
}

ai::h2::H2Connection H2FakePeer::connect(ai::http::SharedFlag cancel)
{
    auto socket = platform::Socket::start_connect(platform::SocketAddress::v4({127, 0, 0, 1}, m_port));
    EXPECT_TRUE(socket.has_value());
    EXPECT_EQ(socket->finish_connect(WAIT_MS).value_or(platform::Wait::SliceOver), platform::Wait::Done);
    EXPECT_TRUE(socket->set_timeouts(1000).has_value());
    return ai::h2::H2Connection(ai::http::HttpConnection::plain(std::move(*socket)), std::move(cancel));
}

std::string H2FakePeer::received()
{
    // Joining makes m_received safe to read without a lock. Later calls skip the join and return
    // the same bytes.
    if (m_thread.joinable())
        m_thread.join();
    return m_received;
}

} // namespace quarnel::test
