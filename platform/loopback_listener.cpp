// platform/loopback_listener.cpp: listening sockets over the BSD socket calls.
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

Error io_error(int err) { return Error(ErrorKind::Io, system_error_text(err), err); }

// Reads the present flags first and changes only O_NONBLOCK, so the descriptor's other status
// flags survive.
Result<void> set_flag(int fd, bool nonblocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return std::unexpected(io_error(errno));
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) < 0)
        return std::unexpected(io_error(errno));
    return {};
}

} // namespace

// send_all and receive_within return EAGAIN as an error rather than waiting, so a connection
// should be blocking before large sends.
Result<void> AcceptedConnection::set_blocking() { return set_flag(m_fd.get(), false); }

Result<size_t> AcceptedConnection::receive_within(std::span<uint8_t> buffer, int timeout_ms)
{
    pollfd p{m_fd.get(), POLLIN, 0};
    // poll takes a negative timeout as "wait forever"; clamped to 0 it becomes a single look at
    // what is there.
    const int ready = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0) {
        // A signal ends the wait early instead of restarting it. The kind is TimedOut as for a
        // real timeout, but the code is EINTR rather than ETIMEDOUT, so a caller can tell them
        // apart.
        if (errno == EINTR)
            return std::unexpected(Error(ErrorKind::TimedOut, system_error_text(EINTR), EINTR));
        return std::unexpected(io_error(errno));
    }
    if (ready == 0)
        return std::unexpected(Error(ErrorKind::TimedOut, system_error_text(ETIMEDOUT), ETIMEDOUT));
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        // A peer that reset the connection has simply gone away.
        if (errno == ECONNRESET)
            return size_t{0};
        return std::unexpected(io_error(errno));
    }
}

Result<void> AcceptedConnection::send_all(std::string_view bytes)
{
    // Each pass drops the bytes the kernel took. After an error, part of the data may already have
    // gone out, and the caller is not told how much.
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(io_error(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<LoopbackListener> LoopbackListener::open(AddressFamily family, uint16_t port)
{
    const int domain = family == AddressFamily::V6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(io_error(errno));
    // Owns the descriptor from here on, so a failed bind or listen closes it on return.
    LoopbackListener listener(fd);
    const int on = 1;
    // A fixed port must be usable again right after an earlier sign-in closed it.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int rc = 0;
    if (family == AddressFamily::V6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
    // listen runs only when bind succeeded, so errno belongs to whichever call failed. Up to 16
    // finished connections may queue before they are accepted.
    if (rc < 0 || ::listen(fd, 16) < 0)
        return std::unexpected(io_error(errno));
    return listener;
}

// After open with port 0 this is how to learn which port the system picked.
Result<uint16_t> LoopbackListener::local_port() const
{
    sockaddr_storage s{};
    socklen_t length = sizeof(s);
    if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&s), &length) < 0)
        return std::unexpected(io_error(errno));
    // The stored family decides which layout holds the port. It is in network byte order: 8080
    // (0x1F90) would read as 36895 (0x901F) on a little-endian machine without ntohs.
    if (s.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&s)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&s)->sin_port);
}

Result<void> LoopbackListener::set_nonblocking() { return set_flag(m_fd.get(), true); }

// Call set_nonblocking first: on a blocking listener an empty queue makes accept4 wait instead of
// giving none.
Result<std::optional<AcceptedConnection>> LoopbackListener::accept_pending()
{
    for (;;) {
        const int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return std::optional<AcceptedConnection>(AcceptedConnection(fd));
        if (errno == EINTR)
            continue;
        // ECONNABORTED means the client left before it was accepted. That counts as none, although
        // others may still be queued, so none is not proof of an empty queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            return std::optional<AcceptedConnection>();
        return std::unexpected(io_error(errno));
    }
}

} // namespace quarnel::platform
