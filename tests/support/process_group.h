// tests/support/process_group.h: whether a process group still has a running member, as /proc
// tells it, and a signal that reaches a background process only while it is still the test's own.
// A zombie is not running: an orphan that its new parent never reaps (the first process of a
// container) would otherwise look alive forever. Also a `sleep` started as a background job is
// (in a process group of its own) and the wait for such a child to end.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/read_file.h"

namespace quarnel::test {

inline bool process_group_running(pid_t group)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return true;
    bool running = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        // After the name: state, parent, group.
        const char state = stat[close + 2];
        char* end = nullptr;
        std::strtol(stat.c_str() + close + 3, &end, 10);
        const long pgrp = std::strtol(end, nullptr, 10);
        if (pgrp == group && state != 'Z' && state != 'X') {
            running = true;
            break;
        }
    }
    ::closedir(dir);
    return running;
}

// Waits at most 10 s for the group to have no running member.
inline bool process_group_ends(pid_t group)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_group_running(group)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The parent of a running process as /proc tells it; 0 when it is gone.
inline pid_t process_parent(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return 0;
    // After the name: state, then the parent.
    return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// Signals a process the test started in the background (a shell's `$!`, never the test's child,
// so nothing keeps its number) only while its command line, or its parent's, still holds `mark`,
// a path of the test's own (a `sleep` that holds a lock for the test names no path, the `flock`
// that started it does). One that ended by itself (its lifetime ran out) has left its number
// free, and a busy machine hands the number to another process within a minute: the signal would
// end some other test's provider or program. False when it is gone.
inline bool signal_own_process(pid_t pid, const std::string& mark, int signal)
{
    if (pid <= 0 || mark.empty())
        return false;
    const auto holds_mark = [&](pid_t of) {
        return of > 0 && read_file("/proc/" + std::to_string(of) + "/cmdline").find(mark) != std::string::npos;
    };
    return (holds_mark(pid) || holds_mark(process_parent(pid))) && ::kill(pid, signal) == 0;
}

// `sleep 30` in a process group of its own, as a background job runs; 0 when it could not start.
inline pid_t job_child()
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid, "/bin/sleep", nullptr, &attr, argv, environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Whether the test's child ends within `most`: reaped here, or gone (another waiter of this
// process reaped it).
inline bool ends_within(pid_t pid, std::chrono::milliseconds most)
{
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace quarnel::test
