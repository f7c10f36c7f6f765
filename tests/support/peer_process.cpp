#include "tests/support/peer_process.h"

#include "tests/support/read_file.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace quarnel::test {

namespace {

// True when a listener could bind `port` on loopback now (the port is 0: any, and `port` gets it).
bool pp_port_bindable(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    if (ok && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return ok;
}

} // namespace

uint16_t free_tcp_port()
{
    // The peer binds the port a moment later, so the port must not be one the system hands out
    // meanwhile: ports below its range for automatic ones (32768 and up), which neither another
    // test's bind to port 0 nor an outgoing connection takes, in a slice of 16 per test process,
    // so that the shards running side by side pick apart.
    static std::atomic<unsigned> next{0};
    const unsigned slice = unsigned(getpid()) % 900;
    for (unsigned tries = 0; tries < 64; ++tries) {
        uint16_t port = uint16_t(17000 + slice * 16 + next++ % 16);
        if (pp_port_bindable(port))
            return port;
    }
    uint16_t any = 0;
    pp_port_bindable(any);
    return any;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& output)
    : m_output(output)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Spawned, not forked (a fork copies the sanitized test process's page tables), in a
    // process group of its own so the destructor ends whatever the peer started.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    m_pid = pid;
}

PeerProcess::~PeerProcess()
{
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool PeerProcess::wait_listening(uint16_t port) const
{
    // At most ten seconds in steps of 20 ms: a peer that never listens fails the test.
    for (int attempt = 0; m_pid > 0 && attempt < 500; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok)
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "peer did not listen on " << port << ":\n" << read_file(m_output);
    return false;
}

bool PeerProcess::wait_output(const std::string& text) const
{
    // At most ten seconds in steps of 20 ms.
    for (int attempt = 0; m_pid > 0 && attempt < 500; ++attempt) {
        if (read_file(m_output).find(text) != std::string::npos)
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "peer never wrote " << text << ":\n" << read_file(m_output);
    return false;
}

} // namespace quarnel::test
