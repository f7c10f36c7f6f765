// platform/socket.h: TCP client sockets and name resolution; one owner thread per socket,
// resolution from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::platform {

enum class AddressFamily : uint8_t { V4, V6 };

// One IPv4 or IPv6 socket address with its port (and, for IPv6, flow information and scope).
class SocketAddress {
public:
    static SocketAddress v4(std::array<uint8_t, 4> address, uint16_t port);
    static SocketAddress v6(std::array<uint8_t, 16> address, uint16_t port, uint32_t flow = 0, uint32_t scope = 0);
    // An IPv4 or IPv6 literal (no brackets) with a port; none when the text is not one.
    static std::optional<SocketAddress> from_literal(std::string_view ip, uint16_t port);

    AddressFamily family() const { return m_family; }
    // The address itself: 4 bytes for IPv4, 16 for IPv6, in network order.
    std::span<const uint8_t> bytes() const
    {
        return std::span<const uint8_t>(m_bytes.data(), m_family == AddressFamily::V4 ? 4 : 16);
    }
    uint16_t port() const { return m_port; }
    // The usual text form: "192.0.2.7:443", "[2001:db8::1]:443".
    std::string to_string() const;

    // Family, address, port, and for IPv6 flow information and scope.
    bool operator==(const SocketAddress&) const = default;

private:
    friend class Socket;
    AddressFamily m_family = AddressFamily::V4;
    std::array<uint8_t, 16> m_bytes{};
    uint16_t m_port = 0;
    uint32_t m_flow = 0;
    uint32_t m_scope = 0;
};

// True when the text is an IPv4 dotted quad or an IPv6 address text, as the system reads them.
bool is_ipv4_literal(std::string_view text);
bool is_ipv6_literal(std::string_view text);

// The system resolver's stream addresses for a host and port, in its order. A failure carries
// the resolver's own text.
Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port);

// True for a loopback or unspecified address, and for an address of one of this machine's
// network interfaces (the port is not looked at).
bool address_is_this_machine(const SocketAddress& address);

// What became of one wait on a socket: done, or the time slice ran out (would-block, timed-out
// and interrupted alike) so the caller checks its deadline and tries again.
enum class Wait : uint8_t { Done, SliceOver };

// A TCP stream socket, closed when dropped. Sends never raise SIGPIPE. Errors carry the
// system's own text (strerror) as their message and errno as their code.
class Socket {
public:
    Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // A non-blocking socket with the connect to the address under way.
    static Result<Socket> start_connect(const SocketAddress& address);
    // Waits at most timeout_ms for the connect under way; SliceOver when it is still pending.
    // Once Done the socket is switched to blocking mode.
    Result<Wait> finish_connect(int timeout_ms);

    // Both receive and send time-outs in milliseconds; 0 means no time-out.
    Result<void> set_timeouts(uint32_t ms);
    Result<void> set_receive_timeout(uint32_t ms);
    Result<void> set_send_timeout(uint32_t ms);
    void set_no_delay();

    // One send of at most 2^31 - 1 bytes; a TimedOut error means the time-out passed.
    Result<size_t> send(std::span<const uint8_t> bytes);
    // One receive of at most 2^31 - 1 bytes; 0 is the end of the stream. TimedOut as above.
    Result<size_t> receive(std::span<uint8_t> buffer);
    // True when bytes from the peer wait to be read, without taking them or waiting; an ended
    // stream alone does not count.
    bool has_unread_bytes() const;
    // The connected peer's address, none when it cannot be read.
    std::optional<SocketAddress> peer_address() const;

    // Ends the connection in both directions without closing the descriptor.
    void shutdown_both();
    // A second descriptor of the same connection, not inherited by child processes; another
    // thread may end the connection through it while the owner is blocked in a read.
    Result<Socket> duplicate() const;

private:
    explicit Socket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The error text the system gives for an error number.
std::string system_error_text(int err);

} // namespace quarnel::platform
