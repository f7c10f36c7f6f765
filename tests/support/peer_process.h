// tests/support/peer_process.h: a real peer program (a server on loopback) that a test starts in
// its own process group, waits for, and ends when the object is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::test {

// A TCP port nobody listens on right now.
uint16_t free_tcp_port();

// A child process with its output in a file; killed and reaped when dropped.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Waits (bounded) until the port accepts connections; false with the output on failure.
    bool wait_listening(uint16_t port) const;
    // Waits (bounded) until the output holds the text.
    bool wait_output(const std::string& text) const;

private:
    int m_pid = -1;
    std::filesystem::path m_output;
};

} // namespace quarnel::test
