// platform/local_socket.cpp: Unix domain socket client with a same-user peer check.
#include "platform/local_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarnel::platform {

Result<LocalSocket> LocalSocket::connect_same_user(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep its last byte zero: address starts zeroed, so a path one byte shorter
    // than the array still ends in a NUL. With Linux's 108-byte sun_path, 107 bytes is the longest
    // accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return std::unexpected(Error::invalid("socket path is empty or too long: " + std::string(path)));
    std::memcpy(address.sun_path, path.data(), path.size());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(Error::from_errno("socket", errno, path));
    // From here the object owns the descriptor, so each early return below closes it.
    LocalSocket socket(fd);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(Error::from_errno("connect", errno, path));

    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::unexpected(Error::from_errno("getsockopt SO_PEERCRED", errno, path));
    // Compares with the real user id, not the effective one; nothing has been sent to the peer
    // before this passes.
    if (peer.uid != ::getuid())
        return std::unexpected(Error(ErrorKind::PermissionDenied,
                                     std::string(path) + ": the socket belongs to another user"));
    return socket;
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        // The source gives up the descriptor, or both destructors would close the same number.
        other.m_fd = -1;
    }
    return *this;
}

LocalSocket::~LocalSocket() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> LocalSocket::write_all(std::string_view bytes) {
    // send may take only part of the bytes; the loop drops what was taken and sends the rest.
    // Empty input succeeds without a call.
    while (!bytes.empty()) {
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("send", errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Pass a non-empty buffer: a read into an empty one also gives 0, which callers take for the end.
// A negative timeout waits without limit.
Result<size_t> LocalSocket::read_some(std::span<char> buffer, int timeout_ms) {
    pollfd waiting{m_fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&waiting, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return std::unexpected(Error::from_errno("poll", errno));
        if (ready == 0)
            return std::unexpected(Error(ErrorKind::TimedOut, "no answer from the local socket in time"));
        break;
    }
    // poll also wakes for a hang-up or a socket error, so it is recv that tells data, end and
    // failure apart.
    for (;;) {
        ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET || errno == EPIPE)
            return size_t{0};
        return std::unexpected(Error::from_errno("recv", errno));
    }
}

} // namespace quarnel::platform
