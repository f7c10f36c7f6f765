// platform/loopback_listener.h: a listening TCP socket on a loopback address and the
// connections it accepts, for receiving a browser's redirect; one owner thread per socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace quarnel::platform {

// One accepted connection, closed when dropped. Sends never raise SIGPIPE.
class AcceptedConnection {
public:
    Result<void> set_blocking();
    // Waits at most timeout_ms for bytes and reads what is there (at most the buffer's size);
    // 0 is the end of the stream; a TimedOut error when nothing came in time.
    Result<size_t> receive_within(std::span<uint8_t> buffer, int timeout_ms);
    // Writes every byte, continuing after partial writes.
    Result<void> send_all(std::string_view bytes);

private:
    friend class LoopbackListener;
    explicit AcceptedConnection(int fd) : m_fd(fd) {}
    Fd m_fd;
};

// A non-blocking listening socket on 127.0.0.1 (V4) or ::1 (V6, IPv6 only), closed when dropped.
class LoopbackListener {
public:
    // Bound and listening at the port (0: the system picks one), still blocking.
    static Result<LoopbackListener> open(AddressFamily family, uint16_t port);
    // The port the socket is bound to.
    Result<uint16_t> local_port() const;
    Result<void> set_nonblocking();
    // One pending connection, or none when nothing waits (the socket is non-blocking).
    Result<std::optional<AcceptedConnection>> accept_pending();

private:
    explicit LoopbackListener(int fd) : m_fd(fd) {}
    Fd m_fd;
};

} // namespace quarnel::platform
