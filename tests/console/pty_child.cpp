/*
 * Forks a function onto a fresh pseudo-terminal and gathers what it prints through the master end.
 * Output moves into m_output only while read_until or wait is running, as both go through
 * read_available; nothing reads in the background. The parent also keeps the slave end open until
 * destruction. wait reaps the child and sets m_pid to -1, which tells the destructor that there is
 * no process left to kill.
 */
#include "tests/console/pty_child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace quarnel::test {

PtyChild::PtyChild(std::function<void()> body, unsigned short cols, unsigned short rows)
{
    winsize size = {};
    size.ws_col = cols;
    size.ws_row = rows;
    char name[128] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    m_slave_path = name;
    // Taken before the fork, while no child can have changed the terminal modes yet.
    m_stty_before = stty_g();
    ::fflush(nullptr);
    // The flush just before matters: the child gets a copy of the stdio buffers, and text still
    // pending there could be printed twice.
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // setsid comes first because only a session leader without a controlling terminal can take one
    // with TIOCSCTTY.
    if (m_pid == 0) {
        ::setsid();
        ::ioctl(m_slave, TIOCSCTTY, 0);
        ::dup2(m_slave, 0);
        ::dup2(m_slave, 1);
        ::dup2(m_slave, 2);
        ::close(m_master);
        // A slave numbered 0 to 2 is itself one of the standard streams now and has to stay open.
        if (m_slave > 2)
            ::close(m_slave);
        ::alarm(20);
        body();
        ::_exit(0);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_master);
    ::close(m_slave);
}

void PtyChild::read_available(int timeout_ms)
{
    pollfd polled{m_master, POLLIN, 0};
    if (::poll(&polled, 1, timeout_ms) <= 0)
        return;
    char buffer[4096];
    // The master is non-blocking, so this drains everything at hand and ends when read reports an
    // error or no bytes.
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return;
        m_output.append(buffer, size_t(n));
    }
}

bool PtyChild::read_until(const std::string& needle, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_output.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // Waits in slices of at most 50 ms, so the needle and the deadline are checked again
        // between them.
        read_available(int(std::min<long long>(left, 50)));
    }
    return true;
}

void PtyChild::signal(int signo)
{
    ::kill(m_pid, signo);
}

void PtyChild::type(const std::string& bytes)
{
    (void)!::write(m_master, bytes.data(), bytes.size());
}

int PtyChild::wait(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        // Reading on every round keeps the terminal's buffer from filling up, which would block a
        // child that writes a lot and keep it from ending.
        read_available(20);
        const int done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
    }
    m_pid = -1;
    // Picks up what the child wrote between the last read and its end.
    read_available(100);
    return status;
}

std::string PtyChild::stty_g() const
{
    const std::string command = "stty -g -F " + m_slave_path;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

void PtyChild::resize(unsigned short cols, unsigned short rows)
{
    winsize size = {};
    size.ws_col = cols;
    size.ws_row = rows;
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Searching resumes behind the whole match, so "aa" is counted twice in "aaaa", not three
    // times.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace quarnel::test
