#include "tests/support/peer_process.h"

#include "tests/support/read_file.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quarnel::test {

uint16_t free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& output)
    : m_output(output)
{
    // Built before the fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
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
    for (int attempt = 0; attempt < 500; ++attempt) {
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
    for (int attempt = 0; attempt < 500; ++attempt) {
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
