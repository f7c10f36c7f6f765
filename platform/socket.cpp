// platform/socket.cpp: TCP client sockets over the BSD socket calls.
#include "platform/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// Upper bound for one send or receive; a larger span is moved in part, and the returned count
// tells how much.
constexpr size_t MAX_IO = INT_MAX;

// A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO runs out fails with EAGAIN, not ETIMEDOUT, so
// both become TimedOut. An interrupted call is reported the same way, so TimedOut does not prove
// that the full time has passed.
Error socket_error(int err)
{
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT || err == EINTR || err == EINPROGRESS)
        return Error(ErrorKind::TimedOut, system_error_text(err), err);
    return Error(ErrorKind::Io, system_error_text(err), err);
}

// SO_RCVTIMEO or SO_SNDTIMEO; 0 waits without end.
Result<void> set_timeout_option(int fd, int option, uint32_t ms)
{
    // The milliseconds are split into seconds and microseconds: 1500 gives tv_sec 1 and tv_usec
    // 500 * 1000 = 500000.
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) != 0)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    return {};
}

// Any family other than AF_INET6 is read as IPv4, so callers must filter out other families first.
// Port and flow info arrive in network byte order and are converted; the scope id is already in
// host order.
SocketAddress from_sockaddr(const sockaddr* sa)
{
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        return SocketAddress::v6(bytes, ntohs(in6->sin6_port), ntohl(in6->sin6_flowinfo), in6->sin6_scope_id);
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in4->sin_addr, 4);
    return SocketAddress::v4(bytes, ntohs(in4->sin_port));
}

// The reverse of from_sockaddr. For IPv4 just the first 4 of the 16 bytes count, which is where
// SocketAddress::v4 puts them. The result is the size of the family's own structure, to be passed
// to connect in place of the size of the storage.
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out, std::span<const uint8_t, 16> bytes,
                      uint32_t flow, uint32_t scope)
{
    std::memset(&out, 0, sizeof(out));
    if (address.family() == AddressFamily::V6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port());
        in6->sin6_flowinfo = htonl(flow);
        in6->sin6_scope_id = scope;
        std::memcpy(&in6->sin6_addr, bytes.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port());
    std::memcpy(&in4->sin_addr, bytes.data(), 4);
    return sizeof(sockaddr_in);
}

} // namespace

std::string system_error_text(int err)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

SocketAddress SocketAddress::v4(std::array<uint8_t, 4> address, uint16_t port)
{
    SocketAddress result;
    result.m_family = AddressFamily::V4;
    std::memcpy(result.m_bytes.data(), address.data(), 4);
    result.m_port = port;
    return result;
}

SocketAddress SocketAddress::v6(std::array<uint8_t, 16> address, uint16_t port, uint32_t flow, uint32_t scope)
{
    SocketAddress result;
    result.m_family = AddressFamily::V6;
    result.m_bytes = address;
    result.m_port = port;
    result.m_flow = flow;
    result.m_scope = scope;
    return result;
}

std::optional<SocketAddress> SocketAddress::from_literal(std::string_view ip, uint16_t port)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(ip);
    std::array<uint8_t, 16> bytes{};
    // IPv4 is accepted in full dotted form only, so "127.1" is no literal.
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return v4({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return v6(bytes, port);
    return std::nullopt;
}

std::string SocketAddress::to_string() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (m_family == AddressFamily::V6) {
        ::inet_ntop(AF_INET6, m_bytes.data(), text, sizeof(text));
        // The brackets keep the port apart from the address's own colons, as in [::1]:443.
        return std::string("[") + text + "]:" + std::to_string(m_port);
    }
    ::inet_ntop(AF_INET, m_bytes.data(), text, sizeof(text));
    return std::string(text) + ":" + std::to_string(m_port);
}

bool is_ipv4_literal(std::string_view text)
{
    in_addr out{};
    return ::inet_pton(AF_INET, std::string(text).c_str(), &out) == 1;
}

bool is_ipv6_literal(std::string_view text)
{
    in6_addr out{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &out) == 1;
}

Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type, and the result
    // would hold duplicates.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; other codes have their own text from
        // gai_strerror.
        std::string text = rc == EAI_SYSTEM ? system_error_text(errno) : std::string(::gai_strerror(rc));
        return std::unexpected(Error(ErrorKind::NotFound, std::move(text)));
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Keeps the resolver's order, which is its order of preference, and drops families that
        // from_sockaddr cannot read.
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
            addresses.push_back(from_sockaddr(a->ai_addr));
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Tests the fixed loopback and all-zero addresses first, then compares with the addresses of the
// local interfaces. A false result can also mean that the interfaces could not be listed.
bool address_is_this_machine(const SocketAddress& address)
{
    const std::span<const uint8_t> bytes = address.bytes();
    if (address.family() == AddressFamily::V4) {
        // 127/8 and 0.0.0.0, which a connection takes to this machine.
        if (bytes[0] == 127 || std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            return true;
    } else {
        const std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::equal(bytes.begin(), bytes.end(), loopback.begin()) ||
            std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            return true;
        // An IPv4 address mapped into IPv6 is that IPv4 address.
        const std::array<uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mapped.begin(), mapped.end(), bytes.begin()))
            return address_is_this_machine(SocketAddress::v4({bytes[12], bytes[13], bytes[14], bytes[15]}, address.port()));
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, and on Linux the list also holds link-layer
        // entries.
        if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
            continue;
        const SocketAddress own = from_sockaddr(entry->ifa_addr);
        // Port and scope are left out of the comparison; just the family and the address bytes
        // decide.
        found = own.family() == address.family() && std::ranges::equal(own.bytes(), bytes);
    }
    ::freeifaddrs(list);
    return found;
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        // The source gives up ownership, so its destructor does not close the descriptor a second
        // time.
        other.m_fd = -1;
    }
    return *this;
}

Socket::~Socket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Begins a connection without waiting for it. The returned socket is still non-blocking and
// perhaps not connected; finish_connect must report Wait::Done before it is used for data.
Result<Socket> Socket::start_connect(const SocketAddress& address)
{
    const int family = address.family() == AddressFamily::V6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    // Owned from here on, so the error return below closes the descriptor.
    Socket socket(fd);
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(address, storage, address.m_bytes, address.m_flow, address.m_scope);
    // After EINPROGRESS or EINTR the kernel goes on connecting in the background, so neither is a
    // failure; finish_connect learns the outcome.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS
        && errno != EINTR)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    return socket;
}

// Waits one slice of time for the connection started by start_connect. SliceOver means it is still
// undecided, after a timeout or an interrupting signal, and the caller may call again; an error
// means the attempt failed.
Result<Wait> Socket::finish_connect(int timeout_ms)
{
    pollfd entry{m_fd, POLLOUT, 0};
    const int rc = ::poll(&entry, 1, timeout_ms);
    if (rc < 0) {
        if (errno == EINTR)
            return Wait::SliceOver;
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    }
    if (rc == 0)
        return Wait::SliceOver;
    // Becoming writable only shows that the attempt has ended, well or badly; SO_ERROR holds the
    // result, 0 for a connection made.
    int err = 0;
    socklen_t length = sizeof(err);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    if (err != 0)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(err), err));
    // Back to blocking mode, in which the send and receive timeouts take effect; a non-blocking
    // socket would fail with EAGAIN at once.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    return Wait::Done;
}

Result<void> Socket::set_receive_timeout(uint32_t ms) { return set_timeout_option(m_fd, SO_RCVTIMEO, ms); }

Result<void> Socket::set_send_timeout(uint32_t ms) { return set_timeout_option(m_fd, SO_SNDTIMEO, ms); }

Result<void> Socket::set_timeouts(uint32_t ms)
{
    QUARNEL_TRY(set_receive_timeout(ms));
    return set_send_timeout(ms);
}

void Socket::set_no_delay()
{
    // Turns off Nagle's algorithm, so small writes leave without waiting for earlier data to be
    // acknowledged. A refusal costs only delay, so it is ignored.
    const int on = 1;
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

Result<size_t> Socket::send(std::span<const uint8_t> bytes)
{
    // MSG_NOSIGNAL makes a closed connection an EPIPE error instead of a SIGPIPE, whatever the
    // process's disposition. Fewer bytes than given may be taken, so the caller sends the rest.
    const ssize_t n = ::send(m_fd, bytes.data(), std::min(bytes.size(), MAX_IO), MSG_NOSIGNAL);
    if (n < 0)
        return std::unexpected(socket_error(errno));
    return static_cast<size_t>(n);
}

Result<size_t> Socket::receive(std::span<uint8_t> buffer)
{
    // A count of 0 for a non-empty buffer means the peer has finished sending.
    const ssize_t n = ::recv(m_fd, buffer.data(), std::min(buffer.size(), MAX_IO), 0);
    // A socket shut down for reading has simply ended.
    if (n < 0 && errno == ESHUTDOWN)
        return 0;
    if (n < 0)
        return std::unexpected(socket_error(errno));
    return static_cast<size_t>(n);
}

bool Socket::has_unread_bytes() const
{
    uint8_t byte = 0;
    // MSG_PEEK leaves the byte for the next receive, and MSG_DONTWAIT returns at once even on a
    // blocking socket. A connection closed by the peer (0) and an error (-1) both count as nothing
    // unread.
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::optional<SocketAddress> Socket::peer_address() const
{
    sockaddr_storage storage{};
    // Goes in as the room available and comes back as the size of the address.
    socklen_t length = sizeof(storage);
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    if (storage.ss_family != AF_INET && storage.ss_family != AF_INET6)
        return std::nullopt;
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&storage));
}

void Socket::shutdown_both()
{
    (void)::shutdown(m_fd, SHUT_RDWR);
}

// The copy has its own descriptor but shares the connection: closing one leaves the other open,
// while shutdown_both, the timeouts and the blocking mode act on both.
Result<Socket> Socket::duplicate() const
{
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(Error(ErrorKind::Io, system_error_text(errno), errno));
    return Socket(fd);
}

} // namespace quarnel::platform
