// platform/local_socket.h: client end of a Unix domain socket to a local service; one owner thread per socket.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace quarnel::platform {

// A connected stream socket whose peer was checked to run under our own user id,
// so a socket planted by someone else is never talked to. Closed when dropped.
class LocalSocket {
public:
    // Fails when the path is too long, nothing listens, or the peer belongs to another user.
    static Result<LocalSocket> connect_same_user(std::string_view path);

    LocalSocket(LocalSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
    ~LocalSocket();

    // Writes every byte; a peer that went away is an error, never a signal.
    Result<void> write_all(std::string_view bytes);
    // Reads at most buffer.size() bytes, waiting at most timeout_ms; 0 means the peer ended
    // (a reset counts as the end). A wait that runs out is a TimedOut error.
    Result<size_t> read_some(std::span<char> buffer, int timeout_ms);

private:
    explicit LocalSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace quarnel::platform
