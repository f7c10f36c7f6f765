// tests/console/pty_child.h: runs a function in a child process whose standard streams and
// controlling terminal are a fresh pseudo-terminal, and collects what it writes there.
#pragma once

#include <functional>
#include <string>

namespace quarnel::test {

class PtyChild {
public:
    // Starts `body` in the child with a `cols` × `rows` terminal; the child ends with _exit(0)
    // when `body` returns, and is killed by SIGALRM after 20 s whatever it does.
    PtyChild(std::function<void()> body, unsigned short cols = 80, unsigned short rows = 24);
    ~PtyChild();

    // Reads what the child wrote until `needle` appears in all output so far or `timeout_ms`
    // pass; answers whether it appeared.
    bool read_until(const std::string& needle, int timeout_ms = 5000);
    // Sends a signal to the child.
    void signal(int signo);
    // Writes bytes the child reads from its terminal.
    void type(const std::string& bytes);
    // Waits (at most `timeout_ms`) for the child to end and reads the rest of its output;
    // answers the raw wait status, -1 on a time-out (the child is then killed).
    int wait(int timeout_ms = 5000);
    // `stty -g` of the terminal as the real stty reads it, now and before the child started.
    std::string stty_g() const;
    const std::string& stty_before() const { return m_stty_before; }
    // Changes the window size (the child gets SIGWINCH).
    void resize(unsigned short cols, unsigned short rows);

    const std::string& output() const { return m_output; }
    int pid() const { return m_pid; }

private:
    void read_available(int timeout_ms);

    int m_master = -1;
    int m_slave = -1;
    int m_pid = -1;
    std::string m_slave_path;
    std::string m_output;
    std::string m_stty_before;
};

// Counts the non-overlapping occurrences of `needle` in `text`.
size_t count_of(const std::string& text, const std::string& needle);

} // namespace quarnel::test
